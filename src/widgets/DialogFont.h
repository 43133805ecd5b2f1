// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <initializer_list>

class QLabel;

// The platform's dialog font at the largest size up to 8 pt at which each
// label's designed caption fits inside it (wrapped where the label wraps).
// Fonts differ in width between platforms; the designed sizes do not.
QFont fittedDialogFont(std::initializer_list<const QLabel*> labels);
