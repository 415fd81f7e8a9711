#include "support/master_password.h"

#include <cstdio>
#include <cstdlib>

#include "base/helpers_console.h"
#include "base/instance.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "crypto/pwverify.h"
#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

std::string g_typed;
size_t g_next = 0;

void type_at_console(const std::string& line)
{
    g_typed = line + "\n";
    g_next = 0;
    TtyCalls& t = plat().tty;
    t.open_input = [](bool* terminal) {
        *terminal = false;
        return 3;
    };
    t.echo_off = [](int) { return true; };
    t.echo_restore = [](int) {};
    t.read_key = [](int) {
        if (g_next >= g_typed.size()) return -1;
        return static_cast<int>(static_cast<unsigned char>(g_typed[g_next++]));
    };
    t.close_input = [](int) {};
}

}  // namespace

bool use_master_password(const std::string& password)
{
    TempDir dir;
    char error[200];
    if (kvWritePasswordVerifyFile(password.c_str(), static_cast<int>(password.size()),
                                  dir.file("kvsrvr.pvf").c_str(), error, 32, sizeof error) != 0)
        return false;
    SeamGuard guard;
    type_at_console(password);
    FILE* console = std::tmpfile();
    FILE* was = kvConsoleStream();
    if (console != nullptr) kvSetConsoleStream(console);
    setenv("KAVEL_ADVANCED_ENCRYPTION", "YES", 1);
    unsetenv("KAVEL_MASTER_KEY_FILE");
    EngineInstanceState* inst = kvGetCurrentInstance();
    char* aws = inst != nullptr ? inst->aws_key_id : nullptr;
    if (inst != nullptr) inst->aws_key_id = nullptr;
    {
        ScopedCwd cwd(dir.path());
        kvGetMasterKey();   // a wrong key does not come back: it stops the process
    }
    if (inst != nullptr) inst->aws_key_id = aws;
    unsetenv("KAVEL_ADVANCED_ENCRYPTION");
    if (console != nullptr) {
        kvSetConsoleStream(was);
        std::fclose(console);
    }
    return kvAdvancedEncryption() && kvMasterKeyPresent();
}

MasterKeyScope::~MasterKeyScope()
{
    if (kvGetCurrentInstance() != nullptr) {
        kvFreeEncryptWorkBuffer(&kvCur().encode_work_buffer);
        kvReleaseNewFileKey(&kvCur());
    }
    kvSetAdvancedEncryption(false);
}

bool start_encryption(const std::string& password)
{
    kvSetEncodeHooks();
    kvBuildSubstitution();
    kvCur().page_encode_hook = kvEncodeHookSlot();
    return use_master_password(password);
}
