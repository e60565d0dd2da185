-- The workflow library's own tables in the new library-server database, created in the new
-- schema (the owner's). The statements of its package ZORPMIC8 (zorpmic8.h) name them unqualified.
-- A call that keeps rows adds its table here (IF NOT EXISTS: a test that drops one table loads the
-- file again).

-- The system flag of the library server: one row, always.
CREATE TABLE ZORWFSYSTEM (
  ONEROW     SMALLINT NOT NULL DEFAULT 1 PRIMARY KEY CHECK (ONEROW = 1),
  SYSTEMFLAG INTEGER NOT NULL
);
INSERT INTO ZORWFSYSTEM (SYSTEMFLAG) VALUES (0);

-- The item types of the library server, by name, as the library reads them. A fresh system holds
-- NOINDEX, the item type of items without index values.
CREATE TABLE ZORITEMTYPES (
  ITEMTYPEID   INTEGER NOT NULL PRIMARY KEY,
  ITEMTYPENAME VARCHAR(32) NOT NULL
);
INSERT INTO ZORITEMTYPES (ITEMTYPEID, ITEMTYPENAME) VALUES (1000, 'NOINDEX');

-- The routing items (CreateItem): one row per item, its ten arguments in order (A2, A4, A6, A10 the
-- fixed values of their positions). An item id that exists is refused (-803).
CREATE TABLE IF NOT EXISTS ZORWFITEMS (
  ITEMID    VARCHAR(26) NOT NULL PRIMARY KEY,
  A2        INTEGER NOT NULL,
  OLDITEMID VARCHAR(26) NOT NULL,
  A4        INTEGER NOT NULL,
  ACLCODE   INTEGER NOT NULL,
  A6        INTEGER NOT NULL,
  TYPE1     INTEGER NOT NULL,
  TYPE2     INTEGER NOT NULL,
  CREATED   VARCHAR(26) NOT NULL,
  A10       INTEGER NOT NULL
);

-- The attributes of an item (SetWorkNodeItemAttributes, SetProcessItemAttributes,
-- SetWorkListItemAttributes): the call's name and its arguments in order; the positions a call does
-- not have are NULL. The item must exist (-530).
CREATE TABLE IF NOT EXISTS ZORWFATTRS (
  ITEMID    VARCHAR(26) NOT NULL REFERENCES ZORWFITEMS (ITEMID),
  CALLNAME  VARCHAR(32) NOT NULL,
  STAMP     INTEGER NOT NULL,
  OLDITEMID VARCHAR(26) NOT NULL,
  A4        INTEGER NOT NULL,
  ACLCODE   INTEGER NOT NULL,
  A6        INTEGER NOT NULL,
  A7        VARCHAR(26) NOT NULL,
  CHANGED   VARCHAR(26) NOT NULL,
  A9        VARCHAR(32) NOT NULL,
  CREATED   VARCHAR(26) NOT NULL,
  A11       VARCHAR(32) NOT NULL,
  NAME1     VARCHAR(32) NOT NULL,
  NAME2     VARCHAR(32) NOT NULL,
  A14       INTEGER,
  A15       INTEGER,
  A16       INTEGER,
  A17       INTEGER,
  A18       INTEGER,
  PRIMARY KEY (ITEMID, CALLNAME)
);

-- The route steps of a process (SetProcessStepAttributes), arguments in order; an empty node (the
-- start, the end) is NULL. The process and the nodes named must exist (-530).
CREATE TABLE IF NOT EXISTS ZORWFSTEPS (
  STEPID    VARCHAR(26) NOT NULL PRIMARY KEY,
  STAMP     INTEGER NOT NULL,
  PROCESSID VARCHAR(26) NOT NULL REFERENCES ZORWFITEMS (ITEMID),
  A4        INTEGER NOT NULL,
  OLDITEMID VARCHAR(26) NOT NULL,
  A6        VARCHAR(26) NOT NULL,
  A7        VARCHAR(26) NOT NULL,
  FROMNODE  VARCHAR(26) REFERENCES ZORWFITEMS (ITEMID),
  TONODE    VARCHAR(26) REFERENCES ZORWFITEMS (ITEMID),
  ACTION    VARCHAR(32) NOT NULL
);

-- The work nodes a work list shows (AddWorkNodeToList), arguments in order. List and node must
-- exist (-530).
CREATE TABLE IF NOT EXISTS ZORWFLISTNODES (
  LISTID    VARCHAR(26) NOT NULL REFERENCES ZORWFITEMS (ITEMID),
  NODEID    VARCHAR(26) NOT NULL REFERENCES ZORWFITEMS (ITEMID),
  STAMP     INTEGER NOT NULL,
  WBITEMID  VARCHAR(26) NOT NULL,
  A4        INTEGER NOT NULL,
  A5        VARCHAR(26) NOT NULL,
  A6        VARCHAR(26) NOT NULL,
  A7        VARCHAR(26) NOT NULL,
  A9        INTEGER NOT NULL,
  PRIMARY KEY (LISTID, NODEID)
);

-- The collections of the resource managers, as the library knows them: a part or replica row of
-- the library server (RMCODE, SMSCOLLCODE) lies in collection COLLNAME of the resource manager
-- whose database is RMNAME (FetchResItemChanged, FetchReplicaChanged). Filled by the tests.
CREATE TABLE IF NOT EXISTS ZORWFCOLLECTIONS (
  RMNAME      VARCHAR(128) NOT NULL,
  RMCODE      INTEGER NOT NULL,
  SMSCOLLCODE INTEGER NOT NULL,
  COLLNAME    VARCHAR(44) NOT NULL,
  PRIMARY KEY (RMCODE, SMSCOLLCODE)
);
