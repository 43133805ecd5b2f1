// SPDX-License-Identifier: GPL-3.0-or-later
// Built by the layer test only: the control case, the core alone.
#include "platform/Clock.h"
