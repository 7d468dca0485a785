// Makes the front end's log-text header from its table (log_texts.txt):
// an enum LogText of the table's names in table order and the texts
// behind them. Lines: "<NAME> <text>" or "<NAME> "<text>"", with "#"
// comments and empty lines; the text is the contents of a C string.
//
//   log_texts_gen <table> <header>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool NameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A text may hold escapes, but no quote of its own and no dangling backslash.
bool SoundText(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\' && ++i == text.size()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: log_texts_gen <table> <header>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> names;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t end = 0;
    while (end < line.size() && NameChar(line[end])) ++end;
    size_t text = end;
    while (text < line.size() && (line[text] == ' ' || line[text] == '\t')) ++text;
    std::string name = line.substr(0, end), body = line.substr(text);
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"') body = body.substr(1, body.size() - 2);
    if (name.empty() || text == end || body.empty() || !SoundText(body) || !names.insert(name).second) {
      std::cerr << argv[1] << ":" << number << ": not a line \"<NAME> <text>\" of a new name\n";
      return 1;
    }
    entries.emplace_back(name, body);
  }
  std::ostringstream out;
  out << "// Generated from log_texts.txt; do not edit.\n#pragma once\n\nnamespace encfront {\n\n"
      << "enum LogText : int {\n";
  for (const auto& e : entries) out << "  " << e.first << ",\n";
  out << "  LOG_TEXT_COUNT\n};\n\ninline constexpr const char* kLogTexts[LOG_TEXT_COUNT] = {\n";
  for (const auto& e : entries) out << "    \"" << e.second << "\",\n";
  out << "};\n\n}  // namespace encfront\n";
  // Rewritten only when it changes, so that its includers are not rebuilt
  // for nothing.
  std::ifstream old(argv[2], std::ios::binary);
  std::ostringstream had;
  had << old.rdbuf();
  if (old && had.str() == out.str()) return 0;
  old.close();
  std::ofstream header(argv[2], std::ios::binary | std::ios::trunc);
  header << out.str();
  return header ? 0 : 1;
}
