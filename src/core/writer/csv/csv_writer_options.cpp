/*
 * Supplies one shared default set of CSV writer settings, built on first use.
 */
#include "core/writer/csv/csv_writer_options.h"

namespace tabrix::core::writer::csv {

const CsvWriterOptions& CsvWriterOptions::Default() {
  static const CsvWriterOptions options{};
  return options;
}

}  // namespace tabrix::core::writer::csv
