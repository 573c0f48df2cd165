[Playlist]
file1=https://radio.example/a?x=1
FILE2 = http://[::1]:8000/
