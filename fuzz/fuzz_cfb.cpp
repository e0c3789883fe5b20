// Compound-file chains and the BIFF record walk over arbitrary bytes: every
// stream is read whole and through a view, then the Workbook stream is walked
// record by record from memory and by sectors. Only the engine's own
// exceptions are expected; anything else (bad_alloc included) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/xls/biff_cursor.h"
#include "core/reader/xls/workbook_stream.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;

namespace {

void ReadEveryStream(std::span<const uint8_t> input) {
  auto container = cfb::CfbContainer::OpenMemory(input);
  uint8_t buffer[1000];
  for (const auto& entry : container->Entries()) {
    if (entry.ObjectType != cfb::CfbContainer::kStream) continue;
    try {
      container->ReadStream(entry);
    } catch (const Exception&) {
    }
    try {
      auto view = container->OpenStreamView(entry);
      while (view->Read(buffer) != 0) {
      }
    } catch (const Exception&) {
    }
  }
}

void WalkRecords(xls::WorkbookStream& stream) {
  xls::BiffCursor cursor(stream);
  uint16_t type;
  std::span<const uint8_t> body;
  uint64_t sum = 0;
  while (cursor.PeekType() >= 0 && cursor.TryReadRecord(type, body)) {
    for (uint8_t b : body) sum += b;
  }
  volatile uint64_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  try {
    ReadEveryStream(input);
  } catch (const Exception&) {
  }
  try {
    WalkRecords(*xls::WorkbookStream::OpenMemory(input));
  } catch (const Exception&) {
  }
  try {
    WalkRecords(*xls::WorkbookStream::OpenStream(std::make_shared<MemoryStream>(input), false));
  } catch (const Exception&) {
  }
  return 0;
}
