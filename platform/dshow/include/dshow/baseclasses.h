// The classes filter modules derive from, in one include: objects and the
// module's class factory (unknown.h), locks, media types, samples and
// allocators, filters and pins, seeking passed upstream, property pages.
#pragma once

#include "dshow/allocator.h"
#include "dshow/filter.h"
#include "dshow/interfaces.h"
#include "dshow/locks.h"
#include "dshow/media_type.h"
#include "dshow/property_page.h"
#include "dshow/seeking.h"
#include "dshow/unknown.h"
