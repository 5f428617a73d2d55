/*
 * Checks that the JSON results of a call can be read after it has ended, and that the next call
 * starts with none.
 */
#include "docmodel/json/cls_json_object.h"
#include "runtime/method_frame.h"
#include "support/test_support.h"

namespace quorvan::test {

TEST(LastJsonData, IsACopyOfWhatTheLastCallStored) {
  ClsBase object;
  {
    MethodFrame call{object, "Verify"};
    // Sets the index that `i` stands for in the paths below, so both values land in one array
    // element.
    call.log().getLastJsonData().put_I(0);
    call.log().setLastJsonString("signers[i].name", "A \"B\"");
    call.log().setLastJsonInt("signers[i].bits", 2048);
    call.log().setLastJsonBool("valid", true);
  }
  // Clearing one returned copy must not reach the stored data that the next line reads.
  object.LastJsonData()->Clear();
  EXPECT_EQ(object.LastJsonData()->Emit(), R"({"signers":[{"name":"A \"B\"","bits":2048}],"valid":true})");

  MethodFrame{object, "Other"}.log();
  EXPECT_EQ(object.LastJsonData()->Emit(), "{}");
}

}  // namespace quorvan::test
