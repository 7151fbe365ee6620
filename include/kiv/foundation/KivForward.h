// Forward declarations of the database's structure and rows, for headers that only refer to them.
// Rows are held by std::shared_ptr<KivRow>; tables, columns, relationship types and the database
// itself are owned by the database and referred to by non-owning pointers.
#pragma once

namespace Veltrane::Oristal::DataObjects {

class KivDatabase;
class KivTable;
class KivColumn;
class KivRow;
class KivRelationshipType;

}  // namespace Veltrane::Oristal::DataObjects
