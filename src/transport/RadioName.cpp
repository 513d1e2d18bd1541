#include "transport/RadioName.h"

#include "store/DataBase.h"

void StoreRadioName(const QString& name)
{
    if (CDataBase* store = CDataBase::Instance()) {
        store->GetAppData().m_strPcRadioName.Set(name);
    }
}
