// The pointer over a running show: the button under a canvas pixel agrees with where the buttons
// are placed, a click is a press and release on one button, and the button lit follows the
// pointer (held down while over it, else hovered).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "picture/painter.hpp"
#include "player/live_pointer.hpp"
#include "support/types.hpp"

namespace {

struct shipped {
    engine::build b = engine::load_build(engine::default_build_file(), test_support::program_types());
    engine::world w{b};
    shipped() { w.start(0); }
};

TEST(LivePointer, FindsEachPlacedButtonAtItsCentreAndNoneOffThem) {
    shipped show;
    const render::painter p(show.b);
    const engine::scene& s = show.w.current();
    const auto places = app::button_places(s, 270, 480);
    ASSERT_FALSE(places.empty());
    for (const app::button_place& b : places) {
        EXPECT_TRUE(b.object->active() && b.object->button());
        EXPECT_EQ(app::button_under(p, s, 270, 480, b.rect.x + b.rect.w / 2, b.rect.y + b.rect.h / 2),
                  b.object->name());
    }
    EXPECT_EQ(app::button_under(p, s, 270, 480, -5, -5), "");
}

TEST(LivePointer, ClicksOnlyWhenReleasedOnTheButtonPressed) {
    struct row {
        const char* down;
        const char* up;
        std::optional<std::string> clicked;
    };
    const row rows[] = {
        {"go", "go", "go"},           {"go", "", std::nullopt},  // dragged off every button
        {"go", "stop", std::nullopt},                            // dragged onto another
        {"", "go", std::nullopt},                                // pressed beside, released on it
        {"", "", std::nullopt},
    };
    for (const row& r : rows) {
        app::live_pointer pointer;
        pointer.down(r.down);
        EXPECT_EQ(pointer.up(r.up), r.clicked) << r.down << " -> " << r.up;
        EXPECT_EQ(pointer.up(r.up), std::nullopt) << "a release ends the press";
    }
}

TEST(LivePointer, LightsTheHeldButtonWhileOverItElseTheHoveredOne) {
    shipped show;
    const std::string name = app::button_places(show.w.current(), 270, 480).at(0).object->name();
    const engine::scene_object* button = show.w.find_button(name);
    app::live_pointer pointer;
    EXPECT_EQ(pointer.looks(show.w).hover, nullptr);
    EXPECT_EQ(pointer.looks(show.w).pressed, nullptr);

    pointer.down(name);  // a terminal's press: no place known before it
    EXPECT_EQ(pointer.looks(show.w).pressed, button);

    const app::live_pointer before = pointer;
    pointer.hover("");  // dragged off: nothing lit, and the looks changed
    EXPECT_EQ(pointer.looks(show.w).pressed, nullptr);
    EXPECT_EQ(pointer.looks(show.w).hover, nullptr);
    EXPECT_FALSE(pointer == before);

    pointer.hover(name);  // back on it: held again
    EXPECT_EQ(pointer.looks(show.w).pressed, button);
    pointer.up(name);
    EXPECT_EQ(pointer.looks(show.w).hover, button);
    EXPECT_EQ(pointer.looks(show.w).pressed, nullptr);
    pointer.leave();
    EXPECT_EQ(pointer.looks(show.w).hover, nullptr);
}

}  // namespace
