[playlist]
numberofentries=2
File1=http://s/jazz.pls
Title1=Rock <b>FM</b>: 24/7
File2=http://s/x
Title2=
Version=2
