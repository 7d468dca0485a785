#include "bitstream/macroblock.h"
