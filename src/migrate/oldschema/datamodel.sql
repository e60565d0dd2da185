-- The old library server's data model: attributes and their names, index classes with their
-- storage, the attributes of each class, the base views' representatives, and the multi-value
-- tables. The attribute-value tables AVT<class> and the multi-value tables MVT<class><attribute>
-- themselves are made per class from these rows (README).

-- Attributes. ATTRIBUTETYPE is the SQL type code (384 date, 388 time, 392 time stamp, 448 varying
-- and 452 fixed character, 480 float, 484 decimal, 496 integer, 500 small integer; an odd code is
-- the type with nulls); ATTRLENGTH and ATTRSCALE size it (characters, or precision and scale);
-- USERFLAGS is the number the new attribute gets as its user flags.
CREATE TABLE KOVATTRS (
    ATTRIBUTEID SMALLINT NOT NULL PRIMARY KEY,
    ATTRIBUTETYPE SMALLINT NOT NULL,
    ATTRLENGTH INTEGER NOT NULL,
    ATTRSCALE INTEGER NOT NULL,
    USERFLAGS INTEGER NOT NULL
);

-- Names by language: KEYWORDCLASS 1 names the attribute, 2 the index class, 3 the view, whose id is
-- KEYWORDCODE.
CREATE TABLE KOVKEYWORDS (
    KEYWORDCLASS SMALLINT NOT NULL,
    KEYWORDCODE INTEGER NOT NULL,
    LANGCODE CHAR(3) NOT NULL,
    KEYWORDNAME CHAR(32) NOT NULL,
    PRIMARY KEY (KEYWORDCLASS, KEYWORDCODE, LANGCODE)
);

-- Index classes. The access-control list and the default object server and collection are old
-- codes; MAXVERSIONS is how many versions of a part the class keeps (above 1: versions are on).
CREATE TABLE KOVINDEXCLASS (
    INDXCLASCODE SMALLINT NOT NULL PRIMARY KEY,
    ACCESSLISTCODE INTEGER NOT NULL,
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL,
    MAXVERSIONS INTEGER NOT NULL
);

-- Further storage of a class (old codes): pair 1 holds its parts of part type 300, pair 2 those
-- of part type 303, pair 3 a third place the old system keeps. A class without a pair uses its
-- defaults.
CREATE TABLE KOVCLASSSTORAGE (
    INDXCLASCODE SMALLINT NOT NULL REFERENCES KOVINDEXCLASS,
    STORAGENUM SMALLINT NOT NULL CHECK (STORAGENUM BETWEEN 1 AND 3),
    OBJSERVCODE SMALLINT NOT NULL,
    SMSCOLLCODE SMALLINT NOT NULL,
    PRIMARY KEY (INDXCLASCODE, STORAGENUM)
);

-- The attributes of each class, in the order of SEQUENCENUM; ATTRFLAGS are the attribute's flags
-- in the class. An attribute with a row in KOVMVTABLES is multi-valued: its values live in its
-- multi-value table, not in the class's attribute-value table.
CREATE TABLE KOVCLASSATTRS (
    INDXCLASCODE SMALLINT NOT NULL REFERENCES KOVINDEXCLASS,
    ATTRIBUTEID SMALLINT NOT NULL REFERENCES KOVATTRS,
    SEQUENCENUM SMALLINT NOT NULL,
    ATTRFLAGS SMALLINT NOT NULL,
    PRIMARY KEY (INDXCLASCODE, ATTRIBUTEID),
    UNIQUE (INDXCLASCODE, SEQUENCENUM)
);

-- The base views of a class: the lists in which the old client shows its items, one per display
-- form (BASEVIEWNUM). REPATTRID, when set, is the attribute that represents an item there.
CREATE TABLE KOVBASEVIEWS (
    INDXCLASCODE SMALLINT NOT NULL REFERENCES KOVINDEXCLASS,
    BASEVIEWNUM SMALLINT NOT NULL,
    REPATTRID SMALLINT,
    PRIMARY KEY (INDXCLASCODE, BASEVIEWNUM)
);

-- Multi-value tables: MVT followed by the class id and the attribute id in five digits each. The
-- table holds the values (ITEMID, ATTRIBUTE<attribute id>) of one attribute of the class.
CREATE TABLE KOVMVTABLES (
    MVTTABLENAME CHAR(13) NOT NULL PRIMARY KEY,
    INDXCLASCODE SMALLINT NOT NULL,
    ATTRIBUTEID SMALLINT NOT NULL,
    UNIQUE (INDXCLASCODE, ATTRIBUTEID),
    FOREIGN KEY (INDXCLASCODE, ATTRIBUTEID) REFERENCES KOVCLASSATTRS,
    CHECK (MVTTABLENAME = 'MVT' || to_char(INDXCLASCODE, 'FM00000') || to_char(ATTRIBUTEID, 'FM00000'))
);
