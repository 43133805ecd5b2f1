// SPDX-License-Identifier: GPL-3.0-or-later
// Built by the layer test only: the platform core may not see the engine.
#include "db/Dao.h"
#include "platform/Clock.h"
