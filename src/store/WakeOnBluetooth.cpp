/*
 * Keeps an in-memory set of registered addresses and an ordered log of every register and
 * unregister call, all behind one mutex. Each call is logged before the failing switch is checked,
 * so a refused call still shows up in Calls while the set stays unchanged.
 */
#include "store/WakeOnBluetooth.h"

#include <algorithm>

bool CRecordingWakeOnBluetooth::RegisterDevice(uint64_t address)
{
    std::lock_guard guard(m_lock);
    m_calls.push_back({true, address});
    if (m_failing) {
        return false;
    }
    // Duplicates are skipped, so registering the same address twice leaves a single entry.
    if (std::find(m_registered.begin(), m_registered.end(), address) == m_registered.end()) {
        m_registered.push_back(address);
    }
    return true;
}

bool CRecordingWakeOnBluetooth::UnregisterDevice(uint64_t address)
{
    std::lock_guard guard(m_lock);
    m_calls.push_back({false, address});
    if (m_failing) {
        return false;
    }
    // Erase-remove drops the address if it is present. An unknown address is left alone and the
    // call still succeeds.
    m_registered.erase(std::remove(m_registered.begin(), m_registered.end(), address), m_registered.end());
    return true;
}

std::vector<CRecordingWakeOnBluetooth::Call> CRecordingWakeOnBluetooth::Calls() const
{
    std::lock_guard guard(m_lock);
    // Returns a copy, so the caller can read it without holding the lock.
    return m_calls;
}

std::vector<uint64_t> CRecordingWakeOnBluetooth::Registered() const
{
    std::lock_guard guard(m_lock);
    return m_registered;
}

bool CRecordingWakeOnBluetooth::IsRegistered(uint64_t address) const
{
    std::lock_guard guard(m_lock);
    return std::find(m_registered.begin(), m_registered.end(), address) != m_registered.end();
}

void CRecordingWakeOnBluetooth::ClearCalls()
{
    std::lock_guard guard(m_lock);
    m_calls.clear();
}

void CRecordingWakeOnBluetooth::SetFailing(bool failing)
{
    std::lock_guard guard(m_lock);
    m_failing = failing;
}
