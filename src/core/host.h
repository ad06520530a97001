#pragma once

namespace hw {

// The host mod loader's RC::Unreal::Hook::RegisterEngineTickPreCallback. Its one parameter is an
// MSVC std::function passed by value, which the x64 Microsoft convention hands over as the address
// of a caller-made temporary that the callee destroys.
using EngineTickRegistration = void (*)(void* callableByValue);

inline constexpr const char* kEngineTickExport =
    "?RegisterEngineTickPreCallback@Hook@Unreal@RC@@YAXV?$function@$$A6AXPEAVUEngine@Unreal@RC@@M@Z@std@@@Z";

// Looks the export up in the already loaded "UE4SS.dll" (never loads it); null when either is missing.
EngineTickRegistration FindEngineTickRegistration();

}  // namespace hw
