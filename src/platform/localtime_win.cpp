#include <windows.h>

#include "platform/localtime.h"

namespace hw::platform {

WallTime ReadLocalTime() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return WallTime{st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace hw::platform
