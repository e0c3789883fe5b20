/*
 * Holds the CSV reader's settings, with one shared default instance that callers copy before
 * changing.
 */
#include "core/reader/csv/csv_reader_options.h"

#include "core/platform/text.h"

namespace tabrix::core::reader::csv {

const CsvReaderOptions& CsvReaderOptions::Default() {
  static const CsvReaderOptions instance;
  return instance;
}

}  // namespace tabrix::core::reader::csv
