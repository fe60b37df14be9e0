// Database URLs, the password kept out of sight, records as the spool keeps
// them, and the times the queries take.
#include <gtest/gtest.h>

#include <QDateTime>

#include "platform/history/history_command.h"
#include "platform/history/history_target.h"
#include "platform/history/job_record.h"
#include "tests/platform/history/history_test_support.h"

namespace {

using history::HistoryTarget;
using history::ParseHistoryTarget;

TEST(HistoryTarget, FilesAndUrlsNameTheirDatabase) {
    HistoryTarget t;
    std::string error;
    ASSERT_TRUE(ParseHistoryTarget("/var/lib/line/history.sqlite", t, error)) << error;
    EXPECT_EQ(t.kind, HistoryTarget::Kind::Sqlite);
    EXPECT_EQ(t.strPath, "/var/lib/line/history.sqlite");

    ASSERT_TRUE(ParseHistoryTarget("sqlite:///tmp/h.sqlite", t, error)) << error;
    EXPECT_EQ(t.kind, HistoryTarget::Kind::Sqlite);
    EXPECT_EQ(t.strPath, "/tmp/h.sqlite");

    ASSERT_TRUE(ParseHistoryTarget(
        "postgresql://line:s3cr%40t@db.example:5433/flash?sslmode=require", t, error))
        << error;
    EXPECT_EQ(t.kind, HistoryTarget::Kind::Postgres);
    EXPECT_EQ(t.strHost, "db.example");
    EXPECT_EQ(t.nPort, 5433);
    EXPECT_EQ(t.strUser, "line");
    EXPECT_EQ(t.strPassword, "s3cr@t");
    EXPECT_EQ(t.strDatabase, "flash");
    EXPECT_EQ(t.strOptions, "sslmode=require;connect_timeout=5");

    // A socket folder and a port as options, as libpq takes them.
    ASSERT_TRUE(
        ParseHistoryTarget("postgres://oriel@/history?host=/tmp/pg.abc&port=5999", t, error))
        << error;
    EXPECT_EQ(t.strHost, "/tmp/pg.abc");
    EXPECT_EQ(t.nPort, 5999);

    ASSERT_TRUE(ParseHistoryTarget("off", t, error));
    EXPECT_TRUE(t.IsOff());
}

TEST(HistoryTarget, WhatNamesNoDatabaseIsRefusedWithTheReason) {
    HistoryTarget t;
    std::string error;
    EXPECT_FALSE(ParseHistoryTarget("mysql://u@h/db", t, error));
    EXPECT_NE(error.find("mysql"), std::string::npos) << error;
    EXPECT_FALSE(ParseHistoryTarget("postgresql://u@h/", t, error));
    EXPECT_NE(error.find("no database"), std::string::npos) << error;
    EXPECT_FALSE(ParseHistoryTarget("postgresql://u@h/db?options=-c%20x", t, error));
    EXPECT_NE(error.find("options"), std::string::npos) << error;
    EXPECT_FALSE(ParseHistoryTarget("postgresql://u@h/db?sslmode=a;host=evil", t, error));
    EXPECT_FALSE(ParseHistoryTarget("postgresql://u@h/db?port=99999", t, error));
    EXPECT_FALSE(ParseHistoryTarget("sqlite:relative.sqlite", t, error));
    EXPECT_FALSE(ParseHistoryTarget("", t, error));
}

TEST(HistoryTarget, TheShownUrlNeverHoldsThePassword) {
    HistoryTarget t;
    std::string error;
    ASSERT_TRUE(ParseHistoryTarget("postgresql://line:hunter2@db/flash", t, error));
    EXPECT_EQ(t.Display().find("hunter2"), std::string::npos) << t.Display();
    EXPECT_NE(t.Display().find("line:***@db/flash"), std::string::npos) << t.Display();
    ASSERT_TRUE(ParseHistoryTarget("postgresql://line@db/flash", t, error));
    EXPECT_EQ(t.Display(), "postgresql://line@db/flash");
}

TEST(JobRecord, SurvivesTheSpoolsJsonWhole) {
    history::JobRecord r = historytest::Job(3, "usb-Sim_Handset_0003", false);
    r.strFlashId = "S71WS128NC0";
    r.strLog = "line one\r\n\"quoted\" \xc3\xa9\t\x01 end";
    history::ImageRef image = history::SeenImage("pda", "/nonexistent/pda.bin", 4096, 1000);
    image.nSize = 1000;
    image.strCrc32 = "cbf43926";
    image.strSha256 = std::string(64, 'a');
    image.bHashed = true;
    r.images = {image, history::SeenImage("phone", "/nonexistent/phone.bin")};

    history::JobRecord back;
    std::string error;
    ASSERT_TRUE(history::RecordFromJson(history::RecordToJson(r), back, error)) << error;
    EXPECT_EQ(back.strUid, r.strUid);
    EXPECT_EQ(back.nStartMs, r.nStartMs);
    EXPECT_EQ(back.nEndMs, r.nEndMs);
    EXPECT_EQ(back.nSlot, 3);
    EXPECT_FALSE(back.bCompleted);
    EXPECT_EQ(back.strFailureCode, "208");
    EXPECT_EQ(back.strFlashId, "S71WS128NC0");
    EXPECT_EQ(back.strLog, r.strLog);
    EXPECT_EQ(back.nBytes, r.nBytes);
    ASSERT_EQ(back.images.size(), 2u);
    EXPECT_EQ(back.images[0].nOffset, 4096);
    EXPECT_EQ(back.images[0].nLength, 1000);
    EXPECT_TRUE(back.images[0].bHashed);
    EXPECT_EQ(back.images[0].strSha256, image.strSha256);
    EXPECT_EQ(back.images[1].nLength, -1);
    EXPECT_EQ(back.images[1].nSeenSize, -1);
    EXPECT_FALSE(back.images[1].bHashed);

    EXPECT_FALSE(history::RecordFromJson("{\"start_ms\":1}", back, error));
    EXPECT_FALSE(history::RecordFromJson("not json", back, error));
}

TEST(JobRecord, TimesAreStoredInUtcAndSortAsTheyRead) {
    EXPECT_EQ(history::FormatUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(history::FormatUtc(1767607200123), "2026-01-05T10:00:00.123Z");
    EXPECT_LT(history::FormatUtc(999), history::FormatUtc(1000));
    EXPECT_NE(history::NewJobUid(), history::NewJobUid());
}

TEST(HistoryQuery, TimesAreDatesLocalTimesUtcTimesOrAgo) {
    const int64_t now = 1767607200000;  // 2026-01-05T10:00:00Z
    int64_t ms = 0;
    std::string error;
    ASSERT_TRUE(history::ParseTimeBound("2026-01-05T09:30:00Z", now, ms, error)) << error;
    EXPECT_EQ(ms, now - 1800000);
    ASSERT_TRUE(history::ParseTimeBound("2026-01-05 09:30Z", now, ms, error)) << error;
    EXPECT_EQ(ms, now - 1800000);
    ASSERT_TRUE(history::ParseTimeBound("12h", now, ms, error));
    EXPECT_EQ(ms, now - 12 * 3600000LL);
    ASSERT_TRUE(history::ParseTimeBound("7d", now, ms, error));
    EXPECT_EQ(ms, now - 7 * 86400000LL);
    ASSERT_TRUE(history::ParseTimeBound("2026-01-05", now, ms, error));
    EXPECT_EQ(ms, QDateTime(QDate(2026, 1, 5), QTime(0, 0)).toMSecsSinceEpoch());
    EXPECT_FALSE(history::ParseTimeBound("yesterday", now, ms, error));
    EXPECT_FALSE(history::ParseTimeBound("2026-13-05", now, ms, error));
    EXPECT_FALSE(history::ParseTimeBound("h", now, ms, error));
}

TEST(HistoryQuery, OptionsAreCheckedBeforeAnyDatabaseIsOpened) {
    history::HistoryQueryOptions o;
    std::string error;
    ASSERT_TRUE(history::ParseHistoryQuery(
        {"--since", "2026-01-01Z", "--until", "2026-02-01Z", "--device", "FSIM", "--station",
         "line-1", "--failed", "--image", "ABCDEF0123", "--limit", "20", "--csv"},
        o, error))
        << error;
    EXPECT_TRUE(o.filter.bFailedOnly);
    EXPECT_EQ(o.filter.strDevice, "FSIM");
    EXPECT_EQ(o.filter.strStation, "line-1");
    EXPECT_EQ(o.filter.strImageSha, "ABCDEF0123");
    EXPECT_EQ(o.filter.nLimit, 20);
    EXPECT_EQ(o.format, history::OutputFormat::Csv);
    EXPECT_LT(o.filter.nSinceMs, o.filter.nUntilMs);

    const std::vector<std::vector<std::string>> bad{
        {"--json", "--csv"}, {"--by-slot", "--log", "3"},
        {"--log", "x"},      {"--log", "0"},
        {"--image", "abc"},  {"--image", "xyz12345"},
        {"--since"},         {"--since", "2026-02-01Z", "--until", "2026-01-01Z"},
        {"--limit", "-1"},   {"--frobnicate"}};
    for (const auto& args : bad) {
        history::HistoryQueryOptions ignored;
        EXPECT_FALSE(history::ParseHistoryQuery(args, ignored, error)) << args[0];
    }
}

}  // namespace
