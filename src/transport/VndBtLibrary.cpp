/*
 * Loads the vendor library once and wraps its memory functions, looking each one up by name on
 * every call; a failed lookup is traced and the call does nothing.
 */
#include "transport/VndBtLibrary.h"

bool CVndBtLibrary::Load(const QString& path)
{
    // A second Load keeps the library already loaded, even when it is given another path.
    if (m_library.IsLoaded()) {
        return true;
    }
    return m_library.Load(path, "BtGetApiVersion", VNDBTAPI_VERSION);
}

void* CVndBtLibrary::MemAlloc(uint32_t size)
{
    auto fn = reinterpret_cast<BtMemAllocFn>(m_library.Symbol("BtMemAlloc"));
    if (fn == nullptr) {
        LTRACE("_BtMemAlloc GetProcAddr Failed\n");
        return nullptr;
    }
    return fn(size);
}

void CVndBtLibrary::MemFree(void* block)
{
    // Freeing null returns at once, without a lookup.
    if (block == nullptr) {
        return;
    }
    auto fn = reinterpret_cast<BtMemFreeFn>(m_library.Symbol("BtMemFree"));
    if (fn == nullptr) {
        LTRACE("_BtMemFree GetProcAddr Failed\n");
        return;
    }
    fn(block);
}
