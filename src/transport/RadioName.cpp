/*
 * Writes the Bluetooth names and the radio address found at runtime into the settings of the
 * process-wide store. Each function does nothing when no store exists.
 */
#include "transport/RadioName.h"

#include "store/DataBase.h"

#include <mutex>

void StoreRadioName(const QString& name)
{
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetAppData().m_strPcRadioName.Set(name);
    }
}

void StoreRadioAddress(uint64_t address)
{
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetAppData().m_qwPcRadioAddress.Set(address);
    }
}

void StorePhoneName(const QString& name)
{
    CDataBase* store = CDataBase::Instance();
    if (store == nullptr) {
        return;
    }
    store->GetAppData().m_strPhoneName.Set(name);
    // The profile is only changed and saved when one of its names differs, so repeated name
    // queries of the same phone do not rewrite the profiles. The save runs after the locked block
    // has ended.
    bool changed = false;
    {
        std::lock_guard guard(store->GetLock());
        CDataSetProfile* profile = store->GetCurrentProfile();
        const QString pcName = store->GetAppData().m_strPcRadioName.Get();
        if (profile && (profile->SP_BluetoothID.Get() != name || profile->PC_BluetoothID.Get() != pcName)) {
            profile->SP_BluetoothID.Set(name);
            profile->PC_BluetoothID.Set(pcName);
            changed = true;
        }
    }
    if (changed) {
        store->SaveProfiles();
    }
}
