/*
 * Tests membership by scanning the ids from the front, so the cost grows with their number.
 */
#include <kiv/foundation/KivRowIdArray.h>

#include <algorithm>

namespace Veltrane::Oristal::DataObjects {

bool KivRowIdArray::Contains(std::int32_t rowId) const noexcept {
    return std::find(m_ids.begin(), m_ids.end(), rowId) != m_ids.end();
}

}  // namespace Veltrane::Oristal::DataObjects
