#include "bitstream/headers.h"
