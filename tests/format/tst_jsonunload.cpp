// A module that has read JSON can still be unloaded: nothing the reader keeps between parses
// may pin the module in memory after dlclose.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

namespace {

using ParseInModule = bool (*)(const char *);

// RTLD_NOLOAD makes dlopen hand back a handle only when the module is already in memory, so asking
// the question never loads it.
bool loaded()
{
    void *handle = dlopen(JSON_READER_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // A successful probe adds a reference of its own. Unless it is given back here, the probe
    // itself would keep the module loaded.
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(JsonReaderModule, UnloadsAfterParsing)
{
    const char *const command = "{\"cmd\":\"App.CurrentCameraName\",\"data\":{\"camera\":\"USB \\u6444\"}}";
    const struct
    {
        const char *name;
        bool onAnotherThread;
    } cases[] = {{"parsed on this thread", false}, {"parsed on a thread that has ended", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A module left over from the previous case would make the later check meaningless, so
        // each case starts from an unloaded one.
        ASSERT_FALSE(loaded());
        void *module = dlopen(JSON_READER_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        const auto parse = reinterpret_cast<ParseInModule>(dlsym(module, "parseInModule"));
        ASSERT_NE(parse, nullptr) << dlerror();
        bool parsed = false;
        // The thread is joined before dlclose, so it has ended by the time the module goes away.
        if (c.onAnotherThread)
            std::thread([&] { parsed = parse(command) && parse(command); }).join();
        else
            parsed = parse(command) && parse(command);
        EXPECT_TRUE(parsed);
        // A zero result only says that the reference was dropped; the probe after it shows whether
        // the module really left memory.
        ASSERT_EQ(dlclose(module), 0);
        EXPECT_FALSE(loaded());
    }
}

} // namespace
