// packaging/50-kelvor.rules under polkit's own JavaScript engine (duktape, which polkitd
// embeds), with polkitd's rule interface: the group "kelvor" may set the time from an active
// local session, and nobody gains anything else.
#include <duktape.h>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// polkitd's objects as rules see them: polkit.addRule and polkit.Result; a subject with local,
// active and isInGroup. decide() asks the rules in order, as polkitd does, and gives the first
// answer, or "unchanged" when no rule answers.
const char* const kHarness = R"(
var polkit = {
    Result: {NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
             AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep",
             NOT_HANDLED: null},
    rules: [],
    addRule: function(rule) { this.rules.push(rule); },
    log: function() {},
};
function decide(id, local, active, groups) {
    var subject = {user: "someone", local: local, active: active,
                   isInGroup: function(group) { return groups.indexOf(group) >= 0; }};
    for (var i = 0; i < polkit.rules.length; ++i) {
        var answer = polkit.rules[i]({id: id}, subject);
        if (answer !== undefined && answer !== null)
            return answer;
    }
    return "unchanged";
}
)";

// Owns one duktape heap for the test and destroys it when the test leaves its scope, including
// when an ASSERT returns early.
struct Heap {
    Heap() : ctx(duk_create_heap_default()) {}
    ~Heap() { duk_destroy_heap(ctx); }
    duk_context* ctx;
};

// Runs code in protected mode, so a syntax error or a thrown exception comes back as a nonzero
// status rather than aborting. Either way exactly one value is left on the stack, and it is
// popped, which keeps the stack balanced across calls. The result is the completion value as a
// string, or "error: " followed by the message.
std::string Evaluate(duk_context* ctx, const std::string& code) {
    if (duk_peval_lstring(ctx, code.data(), code.size()) != 0) {
        const std::string error = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return "error: " + error;
    }
    const std::string result = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return result;
}

TEST(PolkitRule, TheGroupMaySetTheTimeFromAnActiveLocalSessionAndNobodyGainsMore) {
    Heap heap;
    ASSERT_NE(heap.ctx, nullptr);
    // The harness only declares things, so its completion value is "undefined". Any other result,
    // such as an "error: ..." string, means it failed to run.
    ASSERT_EQ(Evaluate(heap.ctx, kHarness), "undefined");
    const std::string rules =
        ReadFileBytes(std::string(KELVOR_SOURCE_DIR) + "/packaging/50-kelvor.rules");
    // The rules file is run in the same heap, so its polkit.addRule calls reach the harness's
    // polkit object.
    ASSERT_EQ(Evaluate(heap.ctx, rules), "undefined");
    // Exactly one rule must be registered, so each answer below comes from that rule alone.
    ASSERT_EQ(Evaluate(heap.ctx, "polkit.rules.length"), "1");

    // groups is a JavaScript array literal, spliced as text into the call. answer is the string
    // decide returns.
    const struct {
        const char* name;
        const char* action;
        bool local, active;
        const char* groups;
        const char* answer;
    } cases[] = {
        {"member at the desk", "org.freedesktop.timedate1.set-time", true, true, "['kelvor']",
         "yes"},
        {"member among other groups", "org.freedesktop.timedate1.set-time", true, true,
         "['users', 'kelvor', 'audio']", "yes"},
        {"member over ssh", "org.freedesktop.timedate1.set-time", false, true, "['kelvor']",
         "unchanged"},
        {"member in a session in the background", "org.freedesktop.timedate1.set-time", true, false,
         "['kelvor']", "unchanged"},
        {"no member", "org.freedesktop.timedate1.set-time", true, true, "['users', 'kelvor2']",
         "unchanged"},
        {"member switching the time service off", "org.freedesktop.timedate1.set-ntp", true, true,
         "['kelvor']", "unchanged"},
        {"member setting the zone", "org.freedesktop.timedate1.set-timezone", true, true,
         "['kelvor']", "unchanged"},
        {"member setting the hardware clock's zone", "org.freedesktop.timedate1.set-local-rtc",
         true, true, "['kelvor']", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the first case this builds decide('org.freedesktop.timedate1.set-time', true, true,
        // ['kelvor']).
        const std::string call = std::string("decide('") + c.action + "', " +
                                 (c.local ? "true" : "false") + ", " +
                                 (c.active ? "true" : "false") + ", " + c.groups + ")";
        // A rule returning polkit.Result.YES gives "yes". Returning null (NOT_HANDLED) or nothing
        // falls through to "unchanged".
        EXPECT_EQ(Evaluate(heap.ctx, call), c.answer);
    }
}

} // namespace
