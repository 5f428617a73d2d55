#include "archive/zip/cls_zip_crc.h"
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineZipCrc(Module& module) {
  using C = ClsZipCrc;
  module.eventClass<C>("ZipCrc")
      .logProperties()
      .loadTaskCaller()
      .none("BeginStream", &C::BeginStream)
      .count("CalculateCrc", &C::CalculateCrc, {"data"})
      .count("CrcBd", &C::CrcBd, {"data"})
      .count("CrcSb", &C::CrcSb, {"builder", "charset"})
      .count("CrcString", &C::CrcString, {"text", "charset"})
      .count("EndStream", &C::EndStream)
      .count("FileCrc", &C::FileCrc, {"path"}, withAsync)
      .none("MoreData", &C::MoreData, {"data"})
      .text("ToHex", &C::ToHex, {"crc"});
}

}  // namespace quorvan::js
