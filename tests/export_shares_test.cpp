// The batch form's sharing of the processors between its jobs and each
// job's threads (batch.h): jobs x threads never more than the processors,
// unless --jobs and --threads both say so.
#include <gtest/gtest.h>

#include <cstddef>

#include "batch.h"

namespace rawrgb::exporter {
namespace {

TEST(BatchShares, JobsTimesThreadsIsAtMostTheProcessors) {
    struct Case {
        int jobs, threads;  // as given; 0 for not given
        std::size_t files;
        int processors;
        std::size_t want_jobs;
        int want_threads;  // 0: the library's default, every processor
    };
    const Case cases[] = {
        {0, 0, 100, 15, 15, 1},  // a job a processor, one thread each
        {0, 0, 1, 15, 1, 0},     // one file: every processor for it
        {1, 0, 100, 15, 1, 0},   // --jobs 1 likewise
        {0, 0, 3, 15, 3, 1},     // no more jobs than files
        {4, 0, 100, 15, 4, 1},   // several jobs: one thread each
        {0, 4, 100, 15, 3, 4},   // --threads alone: the jobs that leave each its threads
        {0, 16, 100, 15, 1, 16}, // more threads than processors: one job
        {0, 3, 2, 15, 2, 3},
        {4, 4, 100, 15, 4, 4},   // both given: as they say
        {0, 0, 0, 15, 1, 0},     // nothing to do: one job
        {0, 0, 100, 1, 1, 0},    // one processor
    };
    for (const Case& c : cases) {
        Options o;
        o.jobs = c.jobs;
        o.threads = c.threads;
        const Shares s = SharesOf(o, c.files, c.processors);
        SCOPED_TRACE(testing::Message() << "--jobs " << c.jobs << " --threads " << c.threads << ", " << c.files
                                        << " files, " << c.processors << " processors");
        EXPECT_EQ(s.jobs, c.want_jobs);
        EXPECT_EQ(s.threads, c.want_threads);
        const int threads = s.threads > 0 ? s.threads : c.processors;
        if (c.jobs == 0 || c.threads == 0) {
            EXPECT_LE(static_cast<int>(s.jobs) * threads, std::max(c.processors, threads));
        }
    }
}

}  // namespace
}  // namespace rawrgb::exporter
