#include "js/frame/module.h"
#include "pki/pubkey/cls_dh.h"

namespace quorvan::js {

void defineDh(Module& module) {
  using C = ClsDh;
  module.plainClass<C>("Dh")
      .logProperties()
      .property("G", &C::get_G)
      .property("P", &C::get_P)
      .text("ComputeSecret", &C::ComputeSecret, {"peerHex"})
      .text("CreateE", &C::CreateE, {"numBits"})
      .status("SetPG", &C::SetPG, {"pHex", "gHex"})
      .status("UseGroup", &C::UseGroup, {"groupNumber"});
}

}  // namespace quorvan::js
