-- The workflow library's own tables in the new library-server database, created in the new
-- schema (the owner's). The statements of its package ZORPMIC8 (zorpmic8.h) name them unqualified.
-- A call that keeps rows adds its table here.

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
