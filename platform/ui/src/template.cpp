// Dialog templates in text form (UTF-8):
//
//   # a comment
//   DIALOG <name> [LANGUAGE <ja|en|neutral>]
//     CAPTION "<text>"
//     STYLE <style> ...            (replaces WS_POPUP WS_CAPTION WS_SYSMENU DS_MODALFRAME)
//     EXSTYLE <style> ...
//     <KIND> <id> ["<text>"] [<style> | NOT <style>] ...
//     CONTROL <id> "<text>" <class> [<style> | NOT <style>] ...
//   END
//
// The name is a word (found by that string) or digits (an integer name,
// MAKEINTRESOURCE). One file may hold several templates, and one name may
// come in several languages. Ids are numbers (-1 for labels nobody asks
// for). Kinds: PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX, AUTOCHECKBOX, STATE3,
// AUTO3STATE, RADIOBUTTON, AUTORADIOBUTTON, GROUPBOX, LTEXT, CTEXT, RTEXT,
// BITMAP (its text names an RT_BITMAP resource: "#106"), EDITTEXT,
// COMBOBOX, SCROLLBAR, UPDOWN, PROGRESS. Styles are the names of the
// constants (WS_DISABLED, ES_NUMBER, CBS_DROPDOWNLIST, ...) or numbers,
// optionally joined by '|'. Every control is WS_CHILD | WS_VISIBLE with its
// kind's styles (push buttons, check boxes, edit and combo boxes
// WS_TABSTOP, texts WS_GROUP, as resource scripts have them); NOT takes a
// style away. A group of radio buttons runs from a control with WS_GROUP
// to the next.
// Positions, sizes and fonts are not part of a template.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ui_internal.h"

namespace orv::ui {
namespace {

struct Kind {
  const char* cls;
  DWORD style;
};

const std::map<std::string, Kind>& Kinds() {
  static const std::map<std::string, Kind> kinds = {
      {"PUSHBUTTON", {WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP}},
      {"DEFPUSHBUTTON", {WC_BUTTON, BS_DEFPUSHBUTTON | WS_TABSTOP}},
      {"CHECKBOX", {WC_BUTTON, BS_CHECKBOX | WS_TABSTOP}},
      {"AUTOCHECKBOX", {WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP}},
      {"STATE3", {WC_BUTTON, BS_3STATE | WS_TABSTOP}},
      {"AUTO3STATE", {WC_BUTTON, BS_AUTO3STATE | WS_TABSTOP}},
      {"RADIOBUTTON", {WC_BUTTON, BS_RADIOBUTTON}},
      {"AUTORADIOBUTTON", {WC_BUTTON, BS_AUTORADIOBUTTON}},
      {"GROUPBOX", {WC_BUTTON, BS_GROUPBOX}},
      {"LTEXT", {WC_STATIC, SS_LEFT | WS_GROUP}},
      {"CTEXT", {WC_STATIC, SS_CENTER | WS_GROUP}},
      {"RTEXT", {WC_STATIC, SS_RIGHT | WS_GROUP}},
      {"BITMAP", {WC_STATIC, SS_BITMAP}},
      {"EDITTEXT", {WC_EDIT, ES_LEFT | WS_BORDER | WS_TABSTOP}},
      {"COMBOBOX", {WC_COMBOBOX, WS_TABSTOP}},
      {"SCROLLBAR", {WC_SCROLLBAR, SBS_HORZ}},
      {"UPDOWN", {UPDOWN_CLASS, 0}},
      {"PROGRESS", {PROGRESS_CLASS, 0}},
      {"CONTROL", {nullptr, 0}},
  };
  return kinds;
}

#define ORV_STYLE(name) {#name, DWORD(name)}
const std::map<std::string, DWORD>& Styles() {
  static const std::map<std::string, DWORD> styles = {
      ORV_STYLE(WS_POPUP), ORV_STYLE(WS_CHILD), ORV_STYLE(WS_VISIBLE), ORV_STYLE(WS_DISABLED),
      ORV_STYLE(WS_CLIPSIBLINGS), ORV_STYLE(WS_CLIPCHILDREN), ORV_STYLE(WS_CAPTION), ORV_STYLE(WS_BORDER),
      ORV_STYLE(WS_DLGFRAME), ORV_STYLE(WS_VSCROLL), ORV_STYLE(WS_HSCROLL), ORV_STYLE(WS_SYSMENU),
      ORV_STYLE(WS_THICKFRAME), ORV_STYLE(WS_GROUP), ORV_STYLE(WS_TABSTOP), ORV_STYLE(WS_MINIMIZEBOX),
      ORV_STYLE(WS_MAXIMIZEBOX), ORV_STYLE(WS_OVERLAPPEDWINDOW), ORV_STYLE(WS_POPUPWINDOW),
      ORV_STYLE(WS_EX_DLGMODALFRAME), ORV_STYLE(WS_EX_NOPARENTNOTIFY), ORV_STYLE(WS_EX_TOPMOST),
      ORV_STYLE(WS_EX_TOOLWINDOW), ORV_STYLE(WS_EX_CLIENTEDGE), ORV_STYLE(WS_EX_CONTEXTHELP),
      ORV_STYLE(WS_EX_CONTROLPARENT), ORV_STYLE(WS_EX_STATICEDGE),
      ORV_STYLE(DS_ABSALIGN), ORV_STYLE(DS_SYSMODAL), ORV_STYLE(DS_3DLOOK), ORV_STYLE(DS_FIXEDSYS),
      ORV_STYLE(DS_LOCALEDIT), ORV_STYLE(DS_SETFONT), ORV_STYLE(DS_MODALFRAME), ORV_STYLE(DS_NOIDLEMSG),
      ORV_STYLE(DS_SETFOREGROUND), ORV_STYLE(DS_CONTROL), ORV_STYLE(DS_CENTER), ORV_STYLE(DS_CONTEXTHELP),
      ORV_STYLE(BS_PUSHBUTTON), ORV_STYLE(BS_DEFPUSHBUTTON), ORV_STYLE(BS_CHECKBOX),
      ORV_STYLE(BS_AUTOCHECKBOX), ORV_STYLE(BS_RADIOBUTTON), ORV_STYLE(BS_3STATE), ORV_STYLE(BS_AUTO3STATE),
      ORV_STYLE(BS_GROUPBOX), ORV_STYLE(BS_AUTORADIOBUTTON), ORV_STYLE(BS_LEFTTEXT), ORV_STYLE(BS_BITMAP),
      ORV_STYLE(BS_NOTIFY),
      ORV_STYLE(SS_LEFT), ORV_STYLE(SS_CENTER), ORV_STYLE(SS_RIGHT), ORV_STYLE(SS_ICON),
      ORV_STYLE(SS_BLACKRECT), ORV_STYLE(SS_GRAYRECT), ORV_STYLE(SS_ETCHEDHORZ), ORV_STYLE(SS_BITMAP),
      ORV_STYLE(SS_NOTIFY), ORV_STYLE(SS_SUNKEN),
      ORV_STYLE(ES_LEFT), ORV_STYLE(ES_CENTER), ORV_STYLE(ES_RIGHT), ORV_STYLE(ES_MULTILINE),
      ORV_STYLE(ES_UPPERCASE), ORV_STYLE(ES_LOWERCASE), ORV_STYLE(ES_PASSWORD), ORV_STYLE(ES_AUTOVSCROLL),
      ORV_STYLE(ES_AUTOHSCROLL), ORV_STYLE(ES_NOHIDESEL), ORV_STYLE(ES_READONLY), ORV_STYLE(ES_WANTRETURN),
      ORV_STYLE(ES_NUMBER),
      ORV_STYLE(CBS_SIMPLE), ORV_STYLE(CBS_DROPDOWN), ORV_STYLE(CBS_DROPDOWNLIST),
      ORV_STYLE(CBS_OWNERDRAWFIXED), ORV_STYLE(CBS_AUTOHSCROLL), ORV_STYLE(CBS_SORT),
      ORV_STYLE(CBS_HASSTRINGS), ORV_STYLE(CBS_NOINTEGRALHEIGHT), ORV_STYLE(CBS_DISABLENOSCROLL),
      ORV_STYLE(SBS_HORZ), ORV_STYLE(SBS_VERT),
      ORV_STYLE(UDS_WRAP), ORV_STYLE(UDS_SETBUDDYINT), ORV_STYLE(UDS_ALIGNRIGHT), ORV_STYLE(UDS_ALIGNLEFT),
      ORV_STYLE(UDS_AUTOBUDDY), ORV_STYLE(UDS_ARROWKEYS), ORV_STYLE(UDS_HORZ), ORV_STYLE(UDS_NOTHOUSANDS),
      ORV_STYLE(UDS_HOTTRACK),
      ORV_STYLE(PBS_SMOOTH), ORV_STYLE(PBS_VERTICAL),
  };
  return styles;
}
#undef ORV_STYLE

struct Token {
  bool quoted = false;
  std::string text;
};

// Splits a line into words and quoted strings ('|' separates like a
// blank). False when a string is not closed.
bool Tokenize(std::string_view line, std::vector<Token>* out) {
  out->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '|' || c == '\r') {
      ++i;
    } else if (c == '"') {
      Token t{true, {}};
      for (++i;; ++i) {
        if (i >= line.size()) return false;
        char ch = line[i];
        if (ch == '"') break;
        if (ch == '\\' && i + 1 < line.size()) {
          char e = line[++i];
          ch = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
        t.text.push_back(ch);
      }
      ++i;
      out->push_back(std::move(t));
    } else {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '|' &&
             line[end] != '\r')
        ++end;
      out->push_back(Token{false, std::string(line.substr(i, end - i))});
      i = end;
    }
  }
  return true;
}

bool ParseNumber(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (*end) return false;
  *out = v;
  return true;
}

// Styles from tokens[from..]: names or numbers, "NOT" before one takes it
// away. Returns false with the offending word.
bool ParseStyles(const std::vector<Token>& tokens, size_t from, DWORD* style, std::string* bad) {
  for (size_t i = from; i < tokens.size(); ++i) {
    bool remove = false;
    if (!tokens[i].quoted && tokens[i].text == "NOT") {
      remove = true;
      if (++i == tokens.size()) {
        *bad = "NOT";
        return false;
      }
    }
    const Token& t = tokens[i];
    DWORD value;
    long number;
    if (t.quoted) {
      *bad = "\"" + t.text + "\"";
      return false;
    }
    if (auto it = Styles().find(t.text); it != Styles().end()) {
      value = it->second;
    } else if (ParseNumber(t.text, &number)) {
      value = DWORD(number);
    } else {
      *bad = t.text;
      return false;
    }
    *style = remove ? (*style & ~value) : (*style | value);
  }
  return true;
}

}  // namespace

bool ParseDialogTemplate(const char* text, size_t size, DialogTemplate* out, std::string* error) {
  *out = DialogTemplate{};
  out->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  std::string_view all(text, size);
  std::vector<Token> tokens;
  bool begun = false;
  int number = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!Tokenize(line, &tokens)) return fail("a string is not closed");
    if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#')) continue;
    const std::string& head = tokens[0].text;
    if (!begun) {
      if (tokens[0].quoted || head != "DIALOG" || tokens.size() < 2) return fail("DIALOG <name> expected");
      if (tokens.size() > 2 && !(tokens.size() == 4 && tokens[2].text == "LANGUAGE"))
        return fail("only LANGUAGE <language> may follow the name");
      LANGID language;
      if (tokens.size() == 4 && !OrvLanguageFromName(tokens[3].text.c_str(), &language))
        return fail("unknown language " + tokens[3].text);
      begun = true;
      continue;
    }
    if (head == "END" && tokens.size() == 1) return true;
    if (head == "CAPTION") {
      if (tokens.size() != 2 || !tokens[1].quoted) return fail("CAPTION \"<text>\" expected");
      out->caption = tokens[1].text;
      continue;
    }
    if (head == "STYLE" || head == "EXSTYLE") {
      DWORD style = 0;
      std::string bad;
      if (!ParseStyles(tokens, 1, &style, &bad)) return fail("unknown style " + bad);
      (head == "STYLE" ? out->style : out->exStyle) = style;
      continue;
    }
    auto kind = Kinds().find(head);
    if (tokens[0].quoted || kind == Kinds().end()) return fail("unknown kind of control " + head);
    ControlTemplate c;
    long id;
    if (tokens.size() < 2 || tokens[1].quoted || !ParseNumber(tokens[1].text, &id))
      return fail(head + " needs a numeric id");
    c.id = int(id);
    size_t next = 2;
    if (next < tokens.size() && tokens[next].quoted) c.text = tokens[next++].text;
    if (kind->second.cls) {
      c.cls = kind->second.cls;
    } else {
      if (next == 2 || next >= tokens.size()) return fail("CONTROL <id> \"<text>\" <class> expected");
      c.cls = tokens[next++].text;
    }
    c.style = WS_CHILD | WS_VISIBLE | kind->second.style;
    std::string bad;
    if (!ParseStyles(tokens, next, &c.style, &bad)) return fail("unknown style " + bad);
    out->controls.push_back(std::move(c));
  }
  return begun ? fail("END missing") : fail("empty template");
}

std::string TemplateName(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return name;
  std::string out(1, '#');
  out += std::to_string(unsigned(reinterpret_cast<ULONG_PTR>(name)));
  return out;
}

bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out) {
  HRSRC res = FindResourceA(instance, name, RT_DIALOG);
  if (!res) return false;
  const char* text = static_cast<const char*>(LockResource(LoadResource(instance, res)));
  const DWORD size = SizeofResource(instance, res);
  std::string error;
  if (!text || !ParseDialogTemplate(text, size, out, &error)) {
    std::fprintf(stderr, "[Dialog] template %s: %s\n", TemplateName(name).c_str(), error.c_str());
    std::fflush(stderr);
    SetLastError(13);  // ERROR_INVALID_DATA
    return false;
  }
  return true;
}

}  // namespace orv::ui
