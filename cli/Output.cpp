/*
 * Lays out label lines and tables as space-aligned text. Both writers measure the widest entry
 * first and print in a second pass, so the whole content has to be in memory before the first line
 * goes out. Values and table cells pass through printable(); labels and headers are written as
 * given.
 */
#include "Output.h"

#include <algorithm>

#include "Text.h"

namespace vantrel::cli {

namespace {

// Columns a text takes on a terminal, counting one per code point.
std::size_t width(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (0xC3 0xA9) counts
    // as one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void writeRow(std::ostream& out, const std::vector<std::string>& cells,
              const std::vector<std::size_t>& widths) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out << cells[i];
        if (i + 1 < cells.size()) {
            // widths[i] must be at least the cell's width, or the unsigned subtraction wraps
            // round. The last cell gets no padding, which avoids trailing spaces.
            out << std::string(widths[i] - width(cells[i]) + 2, ' ');
        }
    }
    out << '\n';
}

}  // namespace

void writeFields(std::ostream& out, const std::vector<Field>& fields) {
    std::size_t labelWidth = 0;
    for (const Field& field : fields) {
        labelWidth = std::max(labelWidth, width(field.first));
    }
    for (const Field& field : fields) {
        // With the labels "Region" and "Password", labelWidth is 8: "Region:" is followed by three
        // spaces and "Password:" by one.
        out << field.first << ':' << std::string(labelWidth - width(field.first) + 1, ' ')
            << printable(field.second) << '\n';
    }
}

void writeTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    // Escaping comes before measuring because it lengthens a text: an ESC byte becomes the four
    // characters \x1b.
    std::vector<std::vector<std::string>> shown;
    shown.reserve(rows.size());
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const auto& cell : row) {
            cells.push_back(printable(cell));
        }
        shown.push_back(std::move(cells));
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (std::size_t i = 0; i < header.size(); ++i) {
        widths[i] = width(header[i]);
        for (const auto& row : shown) {
            // A row shorter than the header makes at() throw std::out_of_range here, before any
            // output is written.
            widths[i] = std::max(widths[i], width(row.at(i)));
        }
    }
    writeRow(out, header, widths);
    for (const auto& row : shown) {
        writeRow(out, row, widths);
    }
}

}  // namespace vantrel::cli
