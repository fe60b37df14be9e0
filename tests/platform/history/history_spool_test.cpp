// Recording never fails a job: when its database cannot be written the
// record waits in the spool and arrives later, in order and exactly once:
// sent by the running program, by a later run, by a history query, or by
// two programs at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSqlQuery>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/history/history_command.h"
#include "platform/history/history_config.h"
#include "platform/history/history_recorder.h"
#include "platform/history/history_spool.h"
#include "platform/history/history_store.h"
#include "platform/history/history_writer.h"
#include "tests/platform/history/history_test_support.h"

namespace {

using namespace std::chrono_literals;
using history::CHistoryRecorder;
using history::CHistorySpool;
using history::CHistoryStore;
using history::CHistoryWriter;
using history::JobRecord;
using history::RecorderOptions;
using historytest::Job;
using historytest::SqliteTarget;

class HistorySpool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The database's folder is at first a file: nothing can be made there.
        std::ofstream(Blocker()) << "not a folder";
    }
    std::string Blocker() const { return (m_dir.Path() / "db").string(); }
    std::string DbPath() const { return Blocker() + "/history.sqlite"; }
    std::string SpoolPath() const { return (m_dir.Path() / "spool.sqlite").string(); }
    void Unblock() { std::filesystem::remove(Blocker()); }

    RecorderOptions Options(const std::string& url = {}) {
        RecorderOptions o;
        o.target = SqliteTarget(url.empty() ? DbPath() : url);
        o.strSpoolPath = SpoolPath();
        o.firstRetry = 50ms;
        o.maxRetry = 200ms;
        o.fnNotice = [this](const std::string& text) {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_notices.push_back(text);
        };
        return o;
    }
    std::vector<std::string> Notices() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    // The uids in the database in the order they were written.
    std::vector<std::string> Stored() {
        CHistoryStore store;
        std::string error;
        std::vector<std::string> uids;
        if (!store.Open(SqliteTarget(DbPath()), error)) {
            return uids;
        }
        QSqlQuery q(store.Connection().Db());
        q.exec(QStringLiteral("SELECT job_uid FROM jobs ORDER BY id"));
        while (q.next()) {
            uids.push_back(q.value(0).toString().toStdString());
        }
        return uids;
    }
    int64_t Waiting() {
        CHistorySpool spool;
        std::string error;
        EXPECT_TRUE(spool.Open(SpoolPath(), error)) << error;
        return spool.Count({}, error);
    }
    std::vector<JobRecord> Jobs(int n) {
        std::vector<JobRecord> jobs;
        for (int i = 0; i < n; ++i) {
            jobs.push_back(Job(i % 8 + 1, "usb-Sim_Handset_" + std::to_string(i), true,
                               1767607200000 + i * 1000));
        }
        return jobs;
    }
    static std::vector<std::string> Uids(const std::vector<JobRecord>& jobs) {
        std::vector<std::string> uids;
        for (const JobRecord& r : jobs) {
            uids.push_back(r.strUid);
        }
        return uids;
    }

    testsupport::CScratchDir m_dir{"oriel_spool"};
    std::mutex m_lock;
    std::vector<std::string> m_notices;
};

TEST_F(HistorySpool, TheRunningProgramSendsWhatWaitedOnceTheDatabaseIsBack) {
    const std::vector<JobRecord> jobs = Jobs(4);
    CHistoryRecorder recorder(Options());
    for (int i = 0; i < 3; ++i) {
        recorder.Submit(jobs[static_cast<size_t>(i)]);
    }
    ASSERT_TRUE(recorder.Flush(10s));
    EXPECT_EQ(recorder.Counters().nSpooled, 3);
    EXPECT_EQ(Waiting(), 3);
    // Said once for the outage, however many records it holds back.
    recorder.Submit(jobs[3]);
    ASSERT_TRUE(recorder.Flush(10s));
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_NE(Notices()[0].find("cannot write to"), std::string::npos) << Notices()[0];
    EXPECT_NE(Notices()[0].find(SpoolPath()), std::string::npos) << Notices()[0];

    Unblock();
    // No one asks: the recorder's own retry finds the database back.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (Stored().size() < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(recorder.Flush(10s));
    EXPECT_EQ(Stored(), Uids(jobs));
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(recorder.Counters().nReplayed, 4);
    ASSERT_EQ(Notices().size(), 2u);
    EXPECT_NE(Notices()[1].find("is back; 4 waiting record(s) sent"), std::string::npos)
        << Notices()[1];
}

TEST_F(HistorySpool, RetriesWaitLongerEachTimeNeverATightLoop) {
    RecorderOptions o = Options();
    o.firstRetry = 100ms;
    o.maxRetry = 400ms;
    CHistoryRecorder recorder(o);
    recorder.Submit(Jobs(1)[0]);
    std::this_thread::sleep_for(1500ms);
    recorder.Close();
    // 100 + 200 + 400 + 400 ... ms: at most a handful of attempts in 1.5 s.
    CHistorySpool spool;
    std::string error;
    ASSERT_TRUE(spool.Open(SpoolPath(), error));
    EXPECT_EQ(spool.Count({}, error), 1);
    EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(HistorySpool, ALaterRunSendsWhatAnEarlierRunLeftWaiting) {
    const std::vector<JobRecord> jobs = Jobs(5);
    {
        CHistoryRecorder earlier(Options());
        for (const JobRecord& r : jobs) {
            earlier.Submit(r);
        }
    }  // ends with the database still unreachable
    EXPECT_EQ(Waiting(), 5);
    EXPECT_TRUE(Stored().empty());
    Unblock();
    CHistoryRecorder later(Options());
    ASSERT_TRUE(later.Flush(10s));
    EXPECT_EQ(Stored(), Uids(jobs));
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(later.Counters().nReplayed, 5);
}

TEST_F(HistorySpool, AHistoryQuerySendsTheSpoolBeforeItReads) {
    // The query uses the suite's own spool (in this test's data folder).
    RecorderOptions o = Options();
    o.strSpoolPath = history::SpoolPath();
    const std::vector<JobRecord> jobs = Jobs(2);
    {
        CHistoryRecorder earlier(o);
        for (const JobRecord& r : jobs) {
            earlier.Submit(r);
        }
    }
    Unblock();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_EQ(history::RunHistoryCommand(history::kFleetHistory, {"--history", DbPath(), "--json"},
                                         out, err),
              0);
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        text += static_cast<char>(c);
    }
    std::fclose(out);
    std::fclose(err);
    for (const JobRecord& r : jobs) {
        EXPECT_NE(text.find(r.strUid), std::string::npos) << text;
    }
    EXPECT_EQ(Stored(), Uids(jobs));
    std::filesystem::remove(history::SpoolPath());
}

TEST_F(HistorySpool, ARecordSentButNotYetTakenFromTheSpoolIsKeptOnce) {
    Unblock();
    const std::vector<JobRecord> jobs = Jobs(2);
    {
        CHistoryStore store;
        std::string error;
        ASSERT_TRUE(store.Open(SqliteTarget(DbPath()), error)) << error;
        ASSERT_EQ(store.Insert(jobs[0], error), history::InsertResult::Inserted);
        // The program died after the commit, before the spool let it go.
        CHistorySpool spool;
        ASSERT_TRUE(spool.Open(SpoolPath(), error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[0], error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[1], error));
    }
    CHistoryWriter writer(Options());
    writer.Replay(true);
    EXPECT_EQ(Stored(), Uids(jobs));
    EXPECT_EQ(writer.Counters().nDuplicates, 1);
    EXPECT_EQ(writer.Counters().nReplayed, 1);
    EXPECT_EQ(Waiting(), 0);
}

TEST_F(HistorySpool, TwoProgramsSendingOneSpoolAtOnceWriteEachRecordOnceInOrder) {
    const std::vector<JobRecord> jobs = Jobs(40);
    {
        CHistorySpool spool;
        std::string error;
        ASSERT_TRUE(spool.Open(SpoolPath(), error));
        for (const JobRecord& r : jobs) {
            ASSERT_TRUE(spool.Append(DbPath(), r, error));
        }
    }
    Unblock();
    auto send = [this] {
        CHistoryWriter writer(Options());
        writer.Replay(true);
        writer.Finish();
    };
    std::thread a(send);
    std::thread b(send);
    a.join();
    b.join();
    EXPECT_EQ(Stored(), Uids(jobs));
    EXPECT_EQ(Waiting(), 0);
}

TEST_F(HistorySpool, ANewRecordGoesBehindTheOnesWaitingForTheSameDatabase) {
    const std::vector<JobRecord> jobs = Jobs(3);
    {
        CHistorySpool spool;
        std::string error;
        ASSERT_TRUE(spool.Open(SpoolPath(), error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[0], error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[1], error));
    }
    Unblock();
    CHistoryWriter writer(Options());
    writer.Deliver(jobs[2]);  // before any replay: it must not overtake them
    EXPECT_EQ(Stored(), Uids(jobs));
    EXPECT_EQ(Waiting(), 0);
}

TEST_F(HistorySpool, ARecordTheDatabaseRefusesIsKeptAsideAndHoldsUpNothing) {
    Unblock();
    {
        CHistoryStore store;
        std::string error;
        ASSERT_TRUE(store.Open(SqliteTarget(DbPath()), error)) << error;
        ASSERT_TRUE(store.Connection().ExecPlain(
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON jobs WHEN NEW.device = 'poison' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the line'); END"),
            error))
            << error;
    }
    std::vector<JobRecord> jobs = Jobs(4);
    jobs[1].strDevice = "poison";
    {
        CHistorySpool spool;
        std::string error;
        ASSERT_TRUE(spool.Open(SpoolPath(), error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[0], error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[1], error));
        ASSERT_TRUE(spool.Append(DbPath(), jobs[2], error));
    }
    JobRecord direct = jobs[3];
    JobRecord poisonDirect = Job(1, "poison", false);
    {
        CHistoryWriter writer(Options());
        writer.Replay(true);
        writer.Deliver(poisonDirect);
        writer.Deliver(direct);
        EXPECT_EQ(writer.Counters().nRejected, 2);
        writer.Finish();
    }
    EXPECT_EQ(Stored(), (std::vector<std::string>{jobs[0].strUid, jobs[2].strUid, direct.strUid}));
    CHistorySpool spool;
    std::string error;
    ASSERT_TRUE(spool.Open(SpoolPath(), error));
    EXPECT_EQ(spool.Count({}, error), 0);
    EXPECT_EQ(spool.RejectedCount(error), 2);
    ASSERT_EQ(Notices().size(), 2u);
    EXPECT_NE(Notices()[0].find("refused by the line"), std::string::npos) << Notices()[0];
}

TEST_F(HistorySpool, ADatabaseOfANewerProgramIsNotWrittenAndSaidOnce) {
    Unblock();
    {
        CHistoryStore store;
        std::string error;
        ASSERT_TRUE(store.Open(SqliteTarget(DbPath()), error)) << error;
        ASSERT_TRUE(store.Connection().ExecPlain(
            QStringLiteral("UPDATE history_schema SET version = 9"), error));
    }
    CHistoryRecorder recorder(Options());
    for (const JobRecord& r : Jobs(3)) {
        recorder.Submit(r);
    }
    ASSERT_TRUE(recorder.Flush(10s));
    recorder.Close();
    EXPECT_EQ(Waiting(), 3);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_NE(Notices()[0].find("newer than this program"), std::string::npos) << Notices()[0];
}

TEST_F(HistorySpool, ThePasswordIsNeverInANoticeAndTheSpoolIsTheOwnersAlone) {
    CHistoryRecorder recorder(Options("postgresql://line:hunter2@127.0.0.1:1/flash"));
    recorder.Submit(Jobs(1)[0]);
    ASSERT_TRUE(recorder.Flush(20s));
    // The spool and its log, while the recorder has it open: the owner's alone.
    for (const std::string& path : {SpoolPath(), SpoolPath() + "-wal"}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    recorder.Close();
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0].find("hunter2"), std::string::npos) << Notices()[0];
    EXPECT_NE(Notices()[0].find("line:***@127.0.0.1"), std::string::npos) << Notices()[0];
}

}  // namespace
