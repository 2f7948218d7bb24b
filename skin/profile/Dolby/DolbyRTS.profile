<Registry>
  <Group Name="Dynamic">
    <Key Name="Software\Dolby\PCEE4\DynamicKeys">
      <Value Name="Genre" Type="REG_DWORD" Value="4" />
      <Value Name="VoiceLift" Type="REG_DWORD" Value="1" />
      <Value Name="LevelKeeper" Type="REG_DWORD" Value="1" />
      <Value Name="RoomWiden" Type="REG_DWORD" Value="0" />
      <Value Name="ToneCurve" Type="REG_SZ" Value="Voice" />
      <Value Name="CurveAmount" Type="REG_DWORD" Value="30" />
    </Key>
  </Group>
</Registry>
