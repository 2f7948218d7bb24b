<Registry>
  <Group Name="Dynamic">
    <Key Name="Software\Dolby\PCEE4\DynamicKeys">
      <Value Name="Genre" Type="REG_DWORD" Value="5" />
      <Value Name="VoiceLift" Type="REG_DWORD" Value="1" />
      <Value Name="LevelKeeper" Type="REG_DWORD" Value="0" />
      <Value Name="RoomWiden" Type="REG_DWORD" Value="1" />
      <Value Name="ToneCurve" Type="REG_SZ" Value="Ambience" />
      <Value Name="CurveAmount" Type="REG_DWORD" Value="50" />
    </Key>
  </Group>
</Registry>
