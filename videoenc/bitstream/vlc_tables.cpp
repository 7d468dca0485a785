#include "bitstream/vlc_tables.h"
