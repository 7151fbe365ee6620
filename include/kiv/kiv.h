// The host API in one include: a project database with its classes, properties, relationship
// types, rows and relationships, the links that name a database and its engine, select filters,
// and the library's exceptions and trace. Engine modules include the engine and client interfaces
// (<kiv/dbengine/KivDbEngine.h>, <kiv/dbclient/...>) on their own.
#pragma once

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataType.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Decimal.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivEngineTypeRegistry.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/foundation/KivCompletionStatus.h>
#include <kiv/foundation/KivEnumerator.h>
#include <kiv/foundation/KivEventArgs.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/foundation/KivSettings.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/query/KivQuery.h>
#include <kiv/query/KivQueryDefinition.h>
#include <kiv/query/KivQueryResults.h>
#include <kiv/rows/KivRelationship.h>
#include <kiv/rows/KivRelationships.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivColumns.h>
#include <kiv/schema/KivRelationshipProperty.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivRoleType.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>
#include <kiv/schema/KivTables.h>
#include <kiv/undo/KivUndoRecorder.h>
