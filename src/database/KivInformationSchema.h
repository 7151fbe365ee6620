// Names of the twelve metadata tables of a project database and of their columns. Every part of
// the library spells these names through this class, never as literals of its own.
#pragma once

#include <string_view>

namespace Veltrane::Oristal::DataObjects {

class KivInformationSchema {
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
};

}  // namespace Veltrane::Oristal::DataObjects
