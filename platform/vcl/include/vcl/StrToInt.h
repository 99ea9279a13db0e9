#pragma once

#include <QString>

#include <cstdint>

// Leading spaces and tabs, then either [+|-]decimal within 32 bits or $/x/X/0x/0X and one to eight hex
// digits; nothing may follow. Anything else throws EConvertError.
std::int32_t StrToInt(const QString& text);
