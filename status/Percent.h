// A completion for people: one decimal, rounded down, so that 99.99 % never reads 100 %.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

inline std::string formatPercent(double value) {
    if (value >= 100) return "100%";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", std::floor(value * 10) / 10);
    return text;
}
