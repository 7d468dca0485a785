#include "bitstream/quantise.h"
