#include "wuv_storage/backend/write_result.hpp"

namespace wuv_storage::backend {

void write_readable(wuv::text::Formatter& f, const CorrespondingId& id) {
  if (!id.existing) {
    f.write("None");
    return;
  }
  wuv::text::TupleText(f, "Existing").value(*id.existing).finish();
}

} // namespace wuv_storage::backend
