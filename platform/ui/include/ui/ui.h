// The platform's headless window and dialog layer.
#pragma once

#include "ui/windows.h"
#include "ui/controls.h"
#include "ui/propsheet.h"
#include "ui/commdlg.h"
#include "ui/gdi.h"
#include "ui/cursor.h"
#include "ui/pump.h"
#include "ui/mmsystem.h"
