// The scene switches on their own: each `loadlevel` asks its host for one fixed scene whatever
// text the button gives, has no per-frame call, and declares the scene it needs.
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

TEST(SceneSwitch, LoadlevelAsksForItsOneSceneWhateverTheText) {
    struct row {
        const char* type;
        std::optional<std::string_view> text;
        int scene;
    };
    for (const row r : {row{"scene1", std::nullopt, 0}, row{"scene1", "1", 0}, row{"scene2", std::nullopt, 1},
                        row{"scene2", "0", 1}}) {
        SCOPED_TRACE(std::string(r.type) + " with text " + std::string(r.text.value_or("(none)")));
        const engine::component_type* type = test_support::program_types().find(r.type);
        ASSERT_NE(type, nullptr);
        engine::scene_desc d;
        engine::object_desc o;
        o.name = "switch";
        o.components.push_back({type, {}});
        d.objects.push_back(o);
        test_support::recording_host host;
        engine::scene s(d, 0, host);

        type->find_action("loadlevel")->invoke(*s.objects()[0].components()[0], r.text);
        EXPECT_EQ(host.loads, std::vector<int>{r.scene});
        s.update_components();  // nothing runs per frame, nothing more is asked
        EXPECT_EQ(host.loads, std::vector<int>{r.scene});
        EXPECT_EQ(type->frame_update, nullptr);

        engine::scene_needs needs;
        type->describe_needs(*s.objects()[0].components()[0], needs);
        EXPECT_EQ(needs.scenes_loaded, std::vector<int>{r.scene});
    }
}

}  // namespace
