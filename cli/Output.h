// Readable output: aligned "Label: value" lines and simple tables. Every
// value goes through printable().
#ifndef VANTREL_CLI_OUTPUT_H
#define VANTREL_CLI_OUTPUT_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::cli {

using Field = std::pair<std::string, std::string>;

// "Label:  value" lines, the values aligned one column after the longest label.
void writeFields(std::ostream& out, const std::vector<Field>& fields);

// A header line and one line per row, columns two spaces apart.
void writeTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace vantrel::cli

#endif
