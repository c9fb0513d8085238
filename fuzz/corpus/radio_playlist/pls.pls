[playlist]
NumberOfEntries=2
File1=http://a/1
Title1=One
File2=http://a/2
