/*
 * Escapes the cells as rows are added and works out the column widths only when the table is
 * printed, so rows may come in any order and differ in length.
 */
#include "status/TextTable.h"

#include "platform/Logging.h"

#include <algorithm>

namespace {

// Characters, not bytes: UTF-8 continuation bytes take no column.
size_t displayWidth(const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

void CTextTable::addRow(std::vector<std::string> cells) {
    for (std::string& cell : cells) cell = qor_public::escapeForLog(cell);
    m_vecRows.push_back(std::move(cells));
}

std::string CTextTable::format() const {
    std::vector<size_t> widths;
    for (const auto& row : m_vecRows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(row[i]));
        }
    }
    std::string text;
    for (const auto& row : m_vecRows) {
        std::string line = m_strIndent;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // A cell 3 wide in a column 5 wide gets 5 - 3 + 2 = 4 spaces.
            if (i + 1 < row.size()) line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
        }
        // Drops the padding before an empty last cell. On a line of spaces find_last_not_of gives
        // npos, and npos + 1 is 0, so the line is emptied.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}
