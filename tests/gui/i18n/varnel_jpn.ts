<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Gui</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>&gt;Success!</source>
        <translation>&gt;成功！</translation>
    </message>
    <message>
        <source>Varnel Quillow </source>
        <translation>バーネル Quillow </translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
</context>
<context>
    <name>About</name>
    <message>
        <source>Varnel Cartridge quillow for Windows </source>
        <translation>バーネル カートリッジ quillow Windows版 </translation>
    </message>
</context>
</TS>
