[Playlist]
NumberOfEntries=1
file1 = http://a/b.mp3 
