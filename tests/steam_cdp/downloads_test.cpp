// The strict reader of the queue script's value and the page's form of it.
#include <gtest/gtest.h>

#include "steam_cdp/downloads.hpp"

using namespace qm;
using namespace qm::steam_cdp;

namespace {

// Baseline that the reader must accept; the tests below change copies of it, so if it ever stopped
// being accepted the rejection cases would pass for the wrong reason. The entries also sit on
// limits: the second has the largest 32-bit app id, the largest unsigned 64-bit total, percent 255
// and a null time, and the third has the largest signed 64-bit queue index and no etaSeconds key.
Json valid_value() {
  return Json::parse(R"({
    "overview": {"appId": 570, "phase": "Downloading", "paused": false, "networkBytesPerSecond": 12500000,
                 "discBytesPerSecond": 9000000, "percent": 42, "etaSeconds": 95},
    "items": [
      {"appId": 570, "active": true, "paused": false, "completed": false, "queueIndex": 0,
       "downloadedBytes": 1048576, "totalBytes": 4194304, "percent": 25, "etaSeconds": 95},
      {"appId": 4294967295, "active": false, "paused": true, "completed": false, "queueIndex": -1,
       "downloadedBytes": 0, "totalBytes": 18446744073709551615, "percent": 255, "etaSeconds": null},
      {"appId": 0, "active": false, "paused": false, "completed": true, "queueIndex": 9223372036854775807,
       "downloadedBytes": 5, "totalBytes": 5, "percent": 100}
    ]})");
}

}  // namespace

TEST(DownloadsReader, ReadsEveryFieldAndWritesThePagesForm) {
  auto d = read_downloads(valid_value());
  ASSERT_TRUE(d);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(d->overview, (Overview{570, "Downloading", false, 12500000, 9000000, 42, 95}));
  ASSERT_EQ(d->items.size(), 3u);
  EXPECT_EQ(d->items[0], (DownloadItem{570, true, false, false, 0, 1048576, 4194304, 25, 95}));
  // Percent 255 is kept as it is: the reader checks that the number fits, not that it is at most
  // 100.
  EXPECT_EQ(d->items[1], (DownloadItem{4294967295u, false, true, false, -1, 0, UINT64_MAX, 255, std::nullopt}));
  EXPECT_EQ(d->items[2], (DownloadItem{0, false, false, true, INT64_MAX, 5, 5, 100, std::nullopt}));

  // Comparing the text rather than parsed values also pins the key order and the full digits of
  // the large integers. The third entry came in without etaSeconds and goes out with it as null,
  // so the output is not simply a copy of the input.
  EXPECT_EQ(dump_json(to_json(*d)),
            R"({"overview":{"appId":570,"phase":"Downloading","paused":false,"networkBytesPerSecond":12500000,)"
            R"("discBytesPerSecond":9000000,"percent":42,"etaSeconds":95},"items":[)"
            R"({"appId":570,"active":true,"paused":false,"completed":false,"queueIndex":0,"downloadedBytes":1048576,)"
            R"("totalBytes":4194304,"percent":25,"etaSeconds":95},)"
            R"({"appId":4294967295,"active":false,"paused":true,"completed":false,"queueIndex":-1,"downloadedBytes":0,)"
            R"("totalBytes":18446744073709551615,"percent":255,"etaSeconds":null},)"
            R"({"appId":0,"active":false,"paused":false,"completed":true,"queueIndex":9223372036854775807,)"
            R"("downloadedBytes":5,"totalBytes":5,"percent":100,"etaSeconds":null}]})");
}

// Unknown keys are added at the top, in the overview and in two entries, so each level of the
// reader has to ignore them.
TEST(DownloadsReader, ExtraKeysAreReadOverAndDropped) {
  Json v = valid_value();
  v["extra"] = Json{{"x", 1}};
  v["overview"]["update_state"] = "Downloading";
  v["items"][0]["name"] = "Dota 2";
  // The unknown key holds null here, so a strict check that refuses null has to be limited to the
  // keys the reader knows.
  v["items"][1]["bytes"] = nullptr;
  auto d = read_downloads(v);
  ASSERT_TRUE(d);
  // Equality with the plain value's result shows that the extras neither leak through nor disturb
  // a neighbouring field.
  EXPECT_EQ(to_json(*d), to_json(*read_downloads(valid_value())));
  const std::string text = dump_json(to_json(*d));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("Dota"), std::string::npos);
}

// Each case spoils one place in a valid value and expects no result at all, rather than a default
// for the bad field or a shortened list.
TEST(DownloadsReader, OneBadFieldFailsTheWholeValue) {
  // (where, key, replacement); a missing value means "remove the key".
  struct Case {
    const char* where;  // "overview", "item" (the first entry) or "top"
    const char* key;
    // An empty optional removes the key, while Json(nullptr) stores a JSON null; the table uses
    // both because they reach the reader differently.
    std::optional<Json> value;
  };
  // The width cases sit one past a limit: 4294967296 for a 32-bit app id, 256 for percent and
  // 9223372036854775808 for the signed queue index. 1048576.0 is refused although it is whole,
  // because it is held as a floating-point number. Removing etaSeconds is not listed, since that
  // key may be absent.
  const Case cases[] = {
      {"top", "overview", std::nullopt},
      {"top", "items", std::nullopt},
      {"top", "items", Json::object()},
      {"top", "items", Json(nullptr)},
      {"top", "overview", Json(nullptr)},
      {"top", "overview", Json::array()},
      // Missing required members.
      {"overview", "appId", std::nullopt},
      {"overview", "phase", std::nullopt},
      {"overview", "paused", std::nullopt},
      {"overview", "networkBytesPerSecond", std::nullopt},
      {"overview", "discBytesPerSecond", std::nullopt},
      {"overview", "percent", std::nullopt},
      {"item", "appId", std::nullopt},
      {"item", "active", std::nullopt},
      {"item", "paused", std::nullopt},
      {"item", "completed", std::nullopt},
      {"item", "queueIndex", std::nullopt},
      {"item", "downloadedBytes", std::nullopt},
      {"item", "totalBytes", std::nullopt},
      {"item", "percent", std::nullopt},
      // Wrong kinds.
      {"overview", "phase", Json(5)},
      {"overview", "phase", Json(nullptr)},
      {"overview", "paused", Json(0)},
      {"overview", "paused", Json("false")},
      {"overview", "appId", Json("570")},
      {"overview", "appId", Json(nullptr)},
      {"overview", "etaSeconds", Json("95")},
      {"overview", "etaSeconds", Json(-1)},
      {"item", "active", Json(nullptr)},
      {"item", "completed", Json(1)},
      {"item", "queueIndex", Json(nullptr)},
      {"item", "queueIndex", Json(1.5)},
      {"item", "appId", Json::array({570})},
      // Floating-point form, fractions, signs and widths.
      {"item", "downloadedBytes", Json(1048576.5)},
      {"item", "downloadedBytes", Json(1048576.0)},
      {"item", "totalBytes", Json(-1)},
      {"item", "totalBytes", Json(1e20)},
      {"item", "appId", Json(4294967296u)},
      {"item", "appId", Json(-570)},
      {"item", "percent", Json(256)},
      {"item", "percent", Json(-1)},
      {"item", "percent", Json(42.0)},
      {"item", "queueIndex", Json(9223372036854775808u)},
      {"item", "etaSeconds", Json(1.25)},
      {"overview", "networkBytesPerSecond", Json(-5)},
      {"overview", "discBytesPerSecond", Json(true)},
      {"overview", "percent", Json(101.5)},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the defects from adding up, so a failure belongs to the
    // case named in the message.
    Json v = valid_value();
    // This has to be a reference into v, or the change would be made to a copy and the reader
    // would see a valid value. Any name other than "top" and "overview" selects the first entry.
    Json& target = std::string_view(c.where) == "top" ? v : std::string_view(c.where) == "overview" ? v["overview"]
                                                                                                     : v["items"][0];
    if (c.value) target[c.key] = *c.value;
    else target.erase(c.key);
    EXPECT_FALSE(read_downloads(v)) << c.where << "." << c.key << " = " << (c.value ? dump_json(*c.value) : "absent");
  }

  // Entries that are not objects, and values that are not objects.
  Json v = valid_value();
  // Three good entries followed by a null one: the bad entry fails the list instead of being
  // skipped.
  v["items"].push_back(nullptr);
  EXPECT_FALSE(read_downloads(v));
  for (const Json& top : {Json(nullptr), Json(true), Json::array(), Json("x")}) EXPECT_FALSE(read_downloads(top));
}

// etaSeconds is the one optional field: a missing key and a null both read as no value, in the
// overview as well as in the entries. A wrong kind there is still refused, as the table above
// shows.
TEST(DownloadsReader, EtaMayBeAbsentOrNull) {
  Json v = valid_value();
  v["overview"].erase("etaSeconds");
  v["items"][0]["etaSeconds"] = nullptr;
  v["items"][1].erase("etaSeconds");
  auto d = read_downloads(v);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->overview.eta_seconds, std::nullopt);
  EXPECT_EQ(d->items[0].eta_seconds, std::nullopt);
  EXPECT_EQ(to_json(*d)["overview"]["etaSeconds"], Json(nullptr));
}
