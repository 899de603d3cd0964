// Rows of text cells printed in aligned columns, for people reading a terminal.
#pragma once

#include <string>
#include <vector>

class CTextTable {
public:
    explicit CTextTable(std::string indent) : m_strIndent(std::move(indent)) {}

    // Control characters in a cell are written as escapes: cells hold text from outside.
    void addRow(std::vector<std::string> cells);

    // Every row on a line of its own; columns two spaces apart, the last one unpadded.
    std::string format() const;

private:
    std::string m_strIndent;
    std::vector<std::vector<std::string>> m_vecRows;
};
