// Get Info against a core the test plays: a count that fails part way.
#include <gtest/gtest.h>

#include "filebrowser/file_info_model.h"
#include "session/testing/session_fixture.h"

namespace norvo::filebrowser {
namespace {

using FileInfoTest = session::testing::SessionTest;

TEST_F(FileInfoTest, ACountThatFailsPartWayKeepsItsTotalsAndItsError) {
  FileItem folder;
  folder.path = "/d/f";
  folder.name = "f";
  folder.folder = true;
  folder.mode = 0750;
  auto model = FileInfoModel::make(folder, session_, sshTo("box"));
  ASSERT_TRUE(model->request().has_value());
  const std::uint64_t id = *model->request();
  // All replies carry the id of the one request, so they reach the same model. An empty owner also
  // sends a zero time, which lets the later replies show that both are left as they were.
  const auto reply = [&](const std::string& owner, std::int64_t size, std::int64_t items, bool done,
                         const std::string& error, std::optional<std::uint32_t> entryMode) {
    cv1::CoreToApp m;
    auto* info = m.mutable_info();
    info->set_request_id(id);
    info->set_owner(owner);
    info->set_group(owner);
    info->set_changed(owner.empty() ? 0 : 1'700'000'000);
    info->set_size(size);
    info->set_items(items);
    info->set_done(done);
    info->set_error(error);
    if (entryMode) info->mutable_entry()->set_mode(*entryMode);
    play(m);
  };
  // The listing said 0750 and the first reply says 0755, so the check below proves that the mode
  // was taken from the reply.
  reply("me", 0, 0, false, "", 0755);
  EXPECT_EQ(model->mode(), 0755u);
  EXPECT_EQ(model->count(), 0);
  EXPECT_TRUE(model->counting());
  reply("", 10, 3, false, "", 0700);
  EXPECT_EQ(model->mode(), 0755u) << "only the first entry counts";
  EXPECT_EQ(model->owner(), "me") << "an empty owner leaves it";
  // This last reply has no entry and carries an error along with done. The totals 20 and 5 are
  // still stored, the count ends and the request id is cleared.
  reply("", 20, 5, true, "\"x\": permission denied", std::nullopt);
  EXPECT_EQ(model->size(), 20);
  EXPECT_EQ(model->count(), 5);
  EXPECT_EQ(model->problem(), "\"x\": permission denied");
  EXPECT_FALSE(model->counting());
  EXPECT_EQ(model->request(), std::nullopt);
  EXPECT_EQ(model->changed(), Seconds(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(model->applied(), 0755u);
}

}  // namespace
}  // namespace norvo::filebrowser
