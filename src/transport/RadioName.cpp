#include "transport/RadioName.h"

void StoreRadioName(const QString& name)
{
    (void)name;
}
