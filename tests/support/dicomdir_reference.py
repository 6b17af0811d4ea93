"""The independent reader our DICOMDIRs are checked with: pydicom's FileSet.

Usage: dicomdir_reference.py <DICOMDIR>
Prints the File ID of every instance the file-set lists ("DICOM/IM000001"), one a line, sorted,
then "profile <File-set ID>"; exits 1 when pydicom cannot load it.
"""
import os
import sys

from pydicom import dcmread
from pydicom.fileset import FileSet


def main():
    ds = dcmread(sys.argv[1])
    fs = FileSet(ds)
    # The path each record leads to, as pydicom resolves it below the file-set's folder.
    ids = sorted(os.path.relpath(instance.path, fs.path) for instance in fs)
    for file_id in ids:
        print(file_id)
    print("fileset", fs.ID or "")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test prints the reason
        print("error", error)
        sys.exit(1)
