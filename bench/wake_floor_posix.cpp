// The wake floor on Linux itself: one thread that sleeps until a due time 60 times a second and
// does nothing else. Set beside the Windows program's figure it tells the machine's own cost of
// a timed wake-up from what Wine adds to it.
//
//   wake_floor SECONDS [PERIOD_MS]
#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

long periodNs = 1'000'000'000L / 60;

void FloorMain() {
    pthread_setname_np(pthread_self(), "wake floor");
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (;;) {
        due.tv_nsec += periodNs;
        while (due.tv_nsec >= 1'000'000'000L) {
            due.tv_nsec -= 1'000'000'000L;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (argc > 2) periodNs = static_cast<long>(std::atof(argv[2]) * 1e6);
    std::thread(&FloorMain).detach();
    std::printf("floor: waking every %.3f ms for %.0f s\n", static_cast<double>(periodNs) / 1e6, seconds);
    std::fflush(stdout);
    timespec rest{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    nanosleep(&rest, nullptr);
    return 0;
}
