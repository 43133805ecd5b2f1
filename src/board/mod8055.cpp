// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/mod8055.h"

#include "board/BoardError.h"

// Passes board calls on to one driver, which driver() makes on first use and keeps. OpenDevice
// lets board::Error through, while closing and reading catch it and reads then give zeros.
// noReading and takeNotice look at driver_ directly, so asking never creates a driver.
mod8055::mod8055(board::DriverFactory factory) : factory_(std::move(factory)) {}

mod8055::~mod8055() = default;

board::BoardDriver& mod8055::driver()
{
    if (!driver_) {
        if (factory_)
            driver_ = factory_();
        // Reached with an empty factory or one that returned null; driver_ stays null, so the next
        // call tries again.
        if (!driver_)
            throw board::Error(QStringLiteral("Kein Treiber für die 8055 verfügbar."));
    }
    return *driver_;
}

int32_t mod8055::OpenDevice(int32_t cardAddress)
{
    return driver().open(cardAddress);
}

void mod8055::CloseDevice()
{
    try {
        driver().close();
    } catch (const board::Error&) {
        // Nothing was open that could be closed.
    }
}

int32_t mod8055::ReadAllDigital()
{
    try {
        return driver().readDigital();
    } catch (const board::Error&) {
        return 0;
    }
}

void mod8055::ReadAllAnalog(int32_t& analog1, int32_t& analog2)
{
    try {
        driver().readAnalog(analog1, analog2);
    } catch (const board::Error&) {
        analog1 = 0;
        analog2 = 0;
    }
}

std::optional<QString> mod8055::noReading() const
{
    if (!driver_)
        return QStringLiteral("die 8055 ist nicht verbunden");
    return driver_->noReading();
}

std::optional<board::Notice> mod8055::takeNotice()
{
    return driver_ ? driver_->takeNotice() : std::nullopt;
}
