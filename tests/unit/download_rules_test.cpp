/*
 * Checks two sets of rules about web content: what a download's notice says and carries, and for
 * which addresses load progress is shown. The notice tests cover both directions, from a path and
 * an outcome to a notice, and from a notice's user info back to the path of a finished file. All
 * of it works on plain values, with no file or web view behind it.
 */
#include <gtest/gtest.h>

#include "webbridge/downloads.h"
#include "webbridge/load_progress.h"

namespace brevalo {
namespace {

TEST(DownloadNotice, NamesTheFileAndSaysHowTheDownloadEnded) {
  struct Case {
    DownloadOutcome outcome;
    const char* title;
    Json userInfo;
  };
  // A space in the file name and a non-ASCII letter in the folder: the body must be the last path
  // component, unchanged.
  const std::string path = "/home/u/İndirilenler/rapor 2024.pdf";
  for (const auto& c : std::vector<Case>{
           {DownloadOutcome::finished,
            "İndirme tamamlandı",
            {{"kind", "download"}, {"path", path}}},
           {DownloadOutcome::failed, "İndirme başarısız", {{"kind", "download_failed"}}},
       }) {
    SCOPED_TRACE(c.title);
    auto notice = downloadNotice(path, c.outcome);
    // Ends the test here when there is no notice, since the lines below dereference it.
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, c.title);
    EXPECT_EQ(notice->body, "rapor 2024.pdf");
    EXPECT_EQ(notice->userInfo, c.userInfo);
    EXPECT_TRUE(notice->soundPath.empty());
    EXPECT_TRUE(isDownloadNotice(notice->userInfo));
  }
  // A cancelled download gives no notice at all.
  EXPECT_FALSE(downloadNotice(path, DownloadOutcome::cancelled));
  // Finished and failed downloads of one file replace each other's notice.
  EXPECT_EQ(downloadNotice(path, DownloadOutcome::finished)->identifier,
            downloadNotice(path, DownloadOutcome::failed)->identifier);
  EXPECT_NE(downloadNotice(path, DownloadOutcome::finished)->identifier,
            downloadNotice("/home/u/other.pdf", DownloadOutcome::finished)->identifier);
}

TEST(DownloadNotice, OnlyAFinishedDownloadsNoticeNamesAFileToShow) {
  struct Case {
    Json userInfo;
    bool isNotice;
    std::optional<std::string> path;
  };
  // Being a download notice depends on "kind" alone, while a path comes back only for the kind
  // "download" with a text under "path". So a path of 5 still makes a notice, but one with no file
  // to show, and a failed download gives no path even when one is present.
  for (const auto& c : std::vector<Case>{
           {{{"kind", "download"}, {"path", "/home/u/a.pdf"}}, true, "/home/u/a.pdf"},
           {{{"kind", "download"}}, true, std::nullopt},
           {{{"kind", "download"}, {"path", 5}}, true, std::nullopt},
           {{{"kind", "download_failed"}, {"path", "/home/u/a.pdf"}}, true, std::nullopt},
           {{{"kind", "new_notices"}, {"path", "/home/u/a.pdf"}}, false, std::nullopt},
           {{{"service", "esya"}, {"path", "/"}}, false, std::nullopt},
           {Json("download"), false, std::nullopt},
       }) {
    SCOPED_TRACE(c.userInfo.dump());
    EXPECT_EQ(isDownloadNotice(c.userInfo), c.isNotice);
    EXPECT_EQ(finishedDownloadPath(c.userInfo), c.path);
  }
}

TEST(LoadProgress, ShownForPagesFromTheNetworkOnly) {
  struct Case {
    std::optional<std::string> url;
    bool shown;
  };
  for (const auto& c : std::vector<Case>{
           {"https://hizmet.example/musteri-hesabim", true},
           {"HTTPS://hizmet.example/", true},
           {"http://127.0.0.1:8080/", true},
           {"file:///usr/share/brevalo/home.html", false},
           {"about:blank", false},
           {"blob:https://hizmet.example/1b2c", false},
           {"data:text/html,x", false},
           {"https", false},
           {std::nullopt, false},
       }) {
    EXPECT_EQ(showsLoadProgress(c.url), c.shown) << c.url.value_or("(none)");
  }
}

}  // namespace
}  // namespace brevalo
