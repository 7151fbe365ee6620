// Names of the twelve metadata tables of a project database and of their columns, and the way
// the metadata encodes flags, cardinalities, type names and default values. Every part of the
// library spells these names through this class, never as literals of its own.
#pragma once

#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>
#include <kiv/rows/RoleCardinality.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivInformationSchema {
public:
    static constexpr std::string_view KIVBASE = "KivBase";
    static constexpr std::string_view DATABASE = "KivDatabase";
    static constexpr std::string_view TABLES = "KivTables";
    static constexpr std::string_view TOMBSTONE = "KivTombstone";
    static constexpr std::string_view PROPERTIES = "KivProperties";
    static constexpr std::string_view RELATIONSHIPTYPES = "KivRelationshipTypes";
    static constexpr std::string_view ROLETYPES = "KivRoleTypes";
    static constexpr std::string_view RELATIONSHIPPROPERTIES = "KivRelationshipProperties";
    static constexpr std::string_view ROWRELATIONS = "KivRowRelations";
    static constexpr std::string_view TABLEATTRIBUTES = "KivTableAttributes";
    static constexpr std::string_view COLUMNATTRIBUTES = "KivColumnAttributes";
    static constexpr std::string_view INDEXES = "KivIndexes";
    static constexpr std::string_view INDEXCOLUMNS = "KivIndexColumns";

    struct DATABASE_TABLE {
        static constexpr std::string_view DBID = "DBID";
        static constexpr std::string_view DBTYPE = "DBType";
        static constexpr std::string_view VERSION = "Version";
        static constexpr std::string_view METADATAREVISION = "MetadataRevision";
        static constexpr std::string_view DATAREVISION = "DataRevision";
    };

    struct KIVBASE_TABLE {
        static constexpr std::string_view KIVID = "KivID";
        static constexpr std::string_view CLASSNAME = "KivClassName";
        static constexpr std::string_view STATUS = "KivStatus";
        static constexpr std::string_view REVISION = "KivRevision";
        static constexpr std::string_view KIVGUID = "KivGuid";
        static constexpr std::string_view TIMESTAMP = "KivTimestamp";
        static constexpr std::string_view ROWVERSION = "RowVersion";
    };

    struct TOMBSTONE_TABLE {
        static constexpr std::string_view KIVGUID = "KivGuid";
        static constexpr std::string_view CLASSNAME = "KivClassName";
        static constexpr std::string_view TIMESTAMP = "KivTimestamp";
    };

    struct TABLES_TABLE {
        static constexpr std::string_view TABLENAME = "TableName";
        static constexpr std::string_view BASETABLE = "BaseTable";
        static constexpr std::string_view ABSTRACT = "Abstract";
        static constexpr std::string_view PHYSICALNAME = "PhysicalName";
        static constexpr std::string_view REVISION = "Revision";
        static constexpr std::string_view SYNCTIMESTAMP = "SyncTimestamp";
    };

    struct PROPERTIES_TABLE {
        static constexpr std::string_view TABLENAME = "TableName";
        static constexpr std::string_view PROPERTYNAME = "PropertyName";
        static constexpr std::string_view PROPERTYTYPE = "PropertyType";
        static constexpr std::string_view ISOBJECTID = "IsObjectId";
        static constexpr std::string_view ISCOUNTER = "IsCounter";
        static constexpr std::string_view ISSYSTEM = "IsSystem";
        static constexpr std::string_view CHECKCONSTRAINT = "CheckConstraint";
        static constexpr std::string_view DEFAULTVALUE = "DefaultValue";
        static constexpr std::string_view ISUNIQUE = "IsUnique";
        static constexpr std::string_view LENGTH = "Length";
        static constexpr std::string_view ISEXPRESSION = "IsExpression";
        static constexpr std::string_view EXPRESSION = "Expression";
    };

    struct ROLETYPES_TABLE {
        static constexpr std::string_view RELATIONSHIPTYPENAME = "RelationshipTypeName";
        static constexpr std::string_view ROLETYPENAME = "RoletypeName";
        static constexpr std::string_view TABLEINROLE = "TableInRole";
        static constexpr std::string_view CARDINALITY = "Cardinality";
    };

    struct RELATIONSHIPPROPERTIES_TABLE {
        static constexpr std::string_view RELATIONSHIPTYPENAME = "RelationshipTypeName";
        static constexpr std::string_view PROPERTYNAME = "PropertyName";
        static constexpr std::string_view PROPERTYTYPE = "PropertyType";
    };

    struct RELATIONSHIPTYPES_TABLE {
        static constexpr std::string_view RELATIONSHIPTYPENAME = "RelationshipTypeName";
        static constexpr std::string_view PHYSICALNAME = "PhysicalName";
        static constexpr std::string_view SYNCTIMESTAMP = "SyncTimestamp";
    };

    struct ROWRELATIONS_TABLE {
        static constexpr std::string_view ROWID = "ROWID";
        static constexpr std::string_view RELATIONID = "RELID";
        static constexpr std::string_view RELATIONSHIPTYPENAME = "RelationshipTypeName";
    };

    struct RELATIONSHIP_TABLE {
        static constexpr std::string_view KIVID = "KivID";
        static constexpr std::string_view KIVGUID = "KivGuid";
        static constexpr std::string_view TIMESTAMP = "KivTimestamp";
    };

    struct TABLEATTRIBUTES_TABLE {
        static constexpr std::string_view TABLENAME = "TableName";
        static constexpr std::string_view ATTRIBUTENAME = "AttributeName";
        static constexpr std::string_view ATTRIBUTEVALUE = "AttributeValue";
        static constexpr std::string_view ATTRIBUTETYPE = "AttributeType";
    };

    struct COLUMNATTRIBUTES_TABLE {
        static constexpr std::string_view TABLENAME = "TableName";
        static constexpr std::string_view COLUMNNAME = "ColumnName";
        static constexpr std::string_view ATTRIBUTENAME = "AttributeName";
        static constexpr std::string_view ATTRIBUTEVALUE = "AttributeValue";
    };

    struct INDEXES_TABLE {
        static constexpr std::string_view IDXNAME = "IndexName";
        static constexpr std::string_view TABLENAME = "TableName";
        static constexpr std::string_view ISUNIQUE = "IsUnique";
    };

    struct INDEXCOLUMNS_TABLE {
        static constexpr std::string_view IDXNAME = "IndexName";
        static constexpr std::string_view COLUMNNAME = "ColumnName";
    };

    // Encodings of the metadata values.
    static constexpr std::string_view FLAG_TRUE = "TRUE";
    static constexpr std::string_view FLAG_FALSE = "FALSE";
    static constexpr std::string_view CARDINALITY_ONE = "One";
    static constexpr std::string_view CARDINALITY_MANY = "Many";

    // "TRUE" or "FALSE".
    static std::string_view FlagText(bool flag) noexcept;
    // True exactly when the value is a text equal to "TRUE" without regard to case; any other
    // text, a null and a value of another type read as false.
    static bool ReadFlag(const Data::Value& value) noexcept;
    // "One" or "Many".
    static std::string_view CardinalityText(RoleCardinality cardinality) noexcept;
    // One exactly when the value is a text equal to "One" without regard to case; anything else,
    // null included, reads as many.
    static RoleCardinality ReadCardinality(const Data::Value& value) noexcept;
    // The value type stored under that full name ("System.Int32", the row-version marker under
    // "Veltrane.Oristal.DataObjects.DataTypes.RowVersion"), or null when no type has the name.
    static const Data::DataType* ResolvePropertyType(std::string_view fullName) noexcept;
    // The default value read from its text: parsed by the type's text rules, or the text itself
    // when the type has none or the text does not parse. An empty text means no default (missing).
    static Data::Value ReadDefaultValue(const Data::DataType& type, std::string_view text);
    // The text stored for a default value: its invariant text form, or the database null when
    // there is no default or the default is the database null.
    static Data::Value DefaultValueText(const Data::Value& defaultValue);
};

}  // namespace Veltrane::Oristal::DataObjects
