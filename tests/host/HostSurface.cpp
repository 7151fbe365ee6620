// A host program of a few lines, compiled by the host-surface check against include/ alone, which
// is what an installed package gives. As it stands it must compile. With KIV_HOST_CASE_<name>
// defined it also reaches one library-internal member, and must then fail to compile because
// that member is private.
#include <kiv/kiv.h>
#include <kiv/storage/KivPersistentCache.h>

namespace DO = Veltrane::Oristal::DataObjects;

int main() {
    auto db = DO::KivDatabase::CreateInMemory("host");
    DO::KivTable& base = db->Tables()["KivBase"];
    const bool hasRows = base.Rows().Count() > 0;
#if defined(KIV_HOST_CASE_DatabaseDataSet)
    (void)db->GetDataSet();
#elif defined(KIV_HOST_CASE_DatabaseRowRelations)
    (void)db->GetRowRelations(1);
#elif defined(KIV_HOST_CASE_DatabaseCachedRow)
    (void)db->GetCachedRow(1);
#elif defined(KIV_HOST_CASE_DatabaseConstructor)
    DO::KivDatabase empty;
#elif defined(KIV_HOST_CASE_TablePhysicalTable)
    (void)base.PhysicalTableExists();
#elif defined(KIV_HOST_CASE_TableLoad)
    base.PrepareForLoad();
#elif defined(KIV_HOST_CASE_ColumnDataColumn)
    (void)base.Columns()["KivID"].GetDataColumn();
#elif defined(KIV_HOST_CASE_RoleIndex)
    (void)db->RelationshipTypes()[0].RoleTypes()[0].AddRowIdRelEntry(1, 2);
#elif defined(KIV_HOST_CASE_RowsCached)
    (void)base.Rows().FindCached(1);
#elif defined(KIV_HOST_CASE_RowSystemSetter)
    std::shared_ptr<DO::KivRow> row = base.Rows().Find(1);
    row->SetRowStatus(1);
#elif defined(KIV_HOST_CASE_RelationshipRoleSetter)
    std::shared_ptr<DO::KivRelationship> relationship = db->RelationshipTypes()[0].Relationships().Find(1);
    relationship->SetItem("Referencing", 1);
#elif defined(KIV_HOST_CASE_RelationshipsCached)
    (void)db->RelationshipTypes()[0].Relationships().FindCached(1);
#elif defined(KIV_HOST_CASE_ExceptionCreate)
    throw DO::KivException::Create(DO::KivCompletionStatus::Failed);
#elif defined(KIV_HOST_CASE_OperationArgsBuffer)
    DO::KivOperationOccurredEventArgs args(DO::KivOperationCode::NoOp, {}, {1, 2}, 2);
#elif defined(KIV_HOST_CASE_Enumerator)
    DO::KivEnumerator<const DO::KivColumn&, const DO::KivColumns> columns(base.Columns());
#elif defined(KIV_HOST_CASE_PersistentCacheConstructor)
    DO::KivPersistentCache cache(*db, nullptr, false, false, false, false);
#endif
    return hasRows ? 1 : 0;
}
