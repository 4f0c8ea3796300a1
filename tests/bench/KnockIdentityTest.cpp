// SoundLatency credits each play() to the knock whose sample made it (KnockIdentity.h), over the
// benchmarks' own feed (KnockFeed.h): a real view model on the Qt event loop, the real sensor
// service over the in-memory device, and a player that only hands on each play().
#include "KnockIdentity.h"
#include "KnockFeed.h"

#include "Services/ClipPlayer.h"
#include "ViewModels/ThwackoViewModel.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class NotingClipPlayer final : public ClipPlayer {
public:
    std::function<void(double amplitude)> onPlay;

    void play(const std::filesystem::path&, double amplitude) override { onPlay(amplitude); }
    void stopAll() override {}
    void setVolumeScaling(bool) override {}
    void setSpeedRatio(double) override {}
};

} // namespace

// A play() that reaches the benchmark only after the next knock's report (a stalled audio
// thread, say) must still go to its own knock. The running case in normal mode: each knock rings
// until the next, so from about knock 20 on, once the detector's filter has forgotten the warm-up,
// only the knocks' marks tell their samples apart.
TEST(KnockIdentity, APlayHeldPastTheNextKnockGoesToItsOwn)
{
    QLoggingCategory::setFilterRules("thwacko.slaps.info=false");
    QObject context;
    platform::ScopedQtMainQueue mainQueue(&context);
    testsupport::TempDir home;
    const foundation::Bundle bundle(testsupport::builtResourceDir(), home.path().string());
    constexpr int kKnocks = 32;
    constexpr std::ptrdiff_t kSettled = 20;
    const knockfeed::Mode mode{"normal", false, 31};
    knockfeed::Rig rig(mode, kKnocks, 300, home.path());

    // One tap notes each play() as it is made; the other holds it until the next play(), made by a
    // later knock's sample, and notes it then.
    knockfeed::KnockTap atOnce, held;
    std::optional<double> holding;
    auto player = std::make_unique<NotingClipPlayer>();
    player->onPlay = [&](double amplitude) {
        atOnce.notePlay(amplitude);
        if (holding) {
            held.notePlay(*holding);
        }
        holding = amplitude;
    };
    auto deps = knockfeed::dependencies(rig.feed, std::move(player), rig.defaults, bundle, rig.center);
    AccelerometerService& sensor = *deps.accelerometer;
    ThwackoViewModel vm(std::move(deps));
    knockfeed::startListening(vm, mode, "KnockIdentityTest");
    atOnce.attach(sensor, rig.feed);
    held.attach(sensor, rig.feed);
    rig.feed.run();
    vm.stop();
    if (holding) {
        held.notePlay(*holding);
    }

    ASSERT_EQ(rig.feed.knocks.size(), static_cast<std::size_t>(kKnocks));
    const std::vector<std::ptrdiff_t>& knocks = atOnce.plays();
    ASSERT_FALSE(knocks.empty());
    EXPECT_EQ(atOnce.unmatched(), 0u);
    for (std::size_t p = 1; p < knocks.size(); ++p) {
        ASSERT_LT(knocks[p - 1], knocks[p]) << "play " << p << ": one play per knock, in order";
    }
    // The held plays that matter: made by a settled knock and noted after a later knock's.
    const auto settled =
        std::count_if(knocks.begin(), knocks.end() - 1, [&](std::ptrdiff_t k) { return k >= kSettled; });
    ASSERT_GE(settled, (kKnocks - kSettled) / 2) << "too few settled knocks were answered to tell";
    EXPECT_EQ(held.plays(), knocks);
    EXPECT_EQ(held.unmatched(), 0u);
}
