[Playlist]
File1=x
numberofentries=1
